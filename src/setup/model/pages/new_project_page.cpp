// "New Project": where takes are recorded, and the project's output format.
#include "setup/model/pages/page_controls.h"
#include "setup/model/pages/page_table.h"

namespace tavo::setup {
namespace {

// RecordFormat is stored starting at 1: Fill subtracts 1 and ReadBack adds it back through
// ReadIndex's offset. A stored 2 shows "WAVE 24 bit".
const std::vector<std::string> kRecordFormats = {"WAVE", "WAVE 24 bit", "Output format"};

Controls Fill(PageState& state) {
    const Settings& s = state.settings;
    Controls c;
    // With no stored base name, the edit shows the environment's current folder followed by
    // "default".
    std::string base = s.RecordBaseName;
    if (base.empty())
        base = state.env.currentFolder + "default";
    c.push_back(Edit("recordBaseName", "", base));
    c.back().enabled = false;  // set through the folder button
    c.push_back(Button("chooseFolder", "Select\nfolder+\nname"));
    c.push_back(Check("stereo", "Stereo", s.iChannels == 2, OnChange::Refill));
    // The combo lists the format texts, but the selection is found by the iEncoder value; an
    // unknown value shows the first entry.
    c.push_back(Combo("outputFormat", "Output format", Texts(ProjectFormats()),
                      PositionOf(ProjectFormats(), s.iEncoder), OnChange::Refill));
    Control rate =
        Combo("bitrate", "Bitrate(Kbps):",
              Kbps(BitrateChoices(s.iEncoder, s.iChannels, s.Upload64Max != 0, s.Protocol, false)),
              s.BitrateIndex);
    // A hidden list is skipped by ReadShownIndex, so BitrateIndex keeps its stored value.
    rate.visible = !BitrateListHidden(s.iEncoder, false);
    c.push_back(rate);
    c.push_back(Combo("recordFormat", "Record format", kRecordFormats, s.RecordFormat - 1));
    return c;
}

bool ReadBack(PageState& state, const Controls& c, std::string&) {
    Settings& s = state.settings;
    ReadText(c, "recordBaseName", s.RecordBaseName);
    const int oldCodec = s.iEncoder;
    // The index is read while iEncoder is still the old codec, so it counts in the list the page
    // was filled with; it is rebased below only if the codec changed.
    ReadShownIndex(c, "bitrate", s.BitrateIndex);
    if (const Control* f = FindControl(c, "outputFormat");
        f && f->selected >= 0 && f->selected < static_cast<int>(ProjectFormats().size()))
        s.iEncoder = static_cast<uint8_t>(ProjectFormats()[static_cast<size_t>(f->selected)].value);
    if (s.iEncoder != oldCodec)
        s.BitrateIndex =
            static_cast<uint8_t>(RebaseBitrateIndex(oldCodec, s.iEncoder, s.BitrateIndex));
    if (const Control* st = FindControl(c, "stereo"))
        s.iChannels = st->checked ? 2 : 1;
    // Encoder values 4 and 5 force two channels, whatever the Stereo box says.
    if (s.iEncoder == 4 || s.iEncoder == 5)
        s.iChannels = 2;
    ReadIndex(c, "recordFormat", s.RecordFormat, 1);
    return true;
}

PageAction Pressed(const PageEnvironment&, const std::string& id) {
    return id == "chooseFolder" ? PageAction::ChooseRecordFolder : PageAction::None;
}

}  // namespace

// There is no `changed` handler, so every change of a control is read back; only "chooseFolder"
// asks the window to act.
const PageRoom kNewProjectPage = {"New Project", Fill, ReadBack, nullptr, Pressed};

}  // namespace tavo::setup
