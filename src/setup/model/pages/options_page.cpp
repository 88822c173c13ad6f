// "Options": the codec window's extras, logging, the network interface and the error signalling.
#include "setup/model/options_lists.h"
#include "setup/model/pages/page_controls.h"
#include "setup/model/pages/page_table.h"

namespace tavo::setup {
namespace {

// LogLevel stores the position in this list.
const std::vector<std::string> kLogLevels = {"Off", "Normal"};

Controls Fill(PageState& state) {
    const Settings& s = state.settings;
    const PageEnvironment& env = state.env;
    Controls c;
    c.push_back(Check("showMaxRecordTime", "Max. Recording-time", s.ShowMaxRecordTime));
    c.push_back(Check("digitalGainKnob", "Digital gain knob", s.DigitalGainKnob));
    c.push_back(Check("outputVolumeKnob", "Output Volume knob", s.OutputVolumeKnob));
    c.push_back(Combo("serverView", "Server View", env.serverViews,
                      ServerViewSelection(s, env.serverViews)));
    c.push_back(Check("showStatus", "Show status", s.ShowStatus));
    // The box is the inverse of HideMenuBar: it is checked when HideMenuBar is 0.
    c.push_back(Check("menuBar", "Menu Bar", s.HideMenuBar == 0));
    c.push_back(Check("profileAsTitle", "Profile as window title", s.ProfileAsTitle));
    c.push_back(
        Check("allowMultipleInstances", "Allow multiple instances", s.AllowMultipleInstances));
    c.push_back(Check("goLive", "Go Live", s.GoLiveAtStart));
    c.push_back(Check("minimizeCrossTalk", "Try to minimize I/O cross-talk", s.MinimizeCrossTalk));
    c.push_back(Check("buttonGuard", "Button-guard", s.ButtonGuard));
    // Every number on this page uses the ErrorSignalling edit rules, both for its shown text and
    // when it is read back.
    c.push_back(Number("serverTimeout", "Time out as server", NumberEdit::ErrorSignalling,
                       s.ServerTimeoutSec));
    c.push_back(Combo("logLevel", "Logging level", kLogLevels, s.LogLevel));
    c.push_back(Combo("netInterface", "Net Interface", env.netInterfaces,
                      NetInterfaceSelection(s.NetInterface, env.netInterfaces)));
    c.push_back(
        Number("noAudioLevel", "No audio level", NumberEdit::ErrorSignalling, s.NoAudioLevel));
    c.push_back(Number("noAudioPeriod", "No audio period (s)", NumberEdit::ErrorSignalling,
                       s.NoAudioPeriodSec));
    c.push_back(Number("restoredPeriod", "Restored period (s)", NumberEdit::ErrorSignalling,
                       s.RestoredPeriodSec));
    c.push_back(
        Number("fastRepeat", "Fast repeat (s)", NumberEdit::ErrorSignalling, s.FastRepeatSec));
    c.push_back(Number("fastRepeatCount", "Fast repeat count", NumberEdit::ErrorSignalling,
                       s.FastRepeatCount));
    c.push_back(
        Number("slowRepeat", "Slow repeat (min)", NumberEdit::ErrorSignalling, s.SlowRepeatMin));
    return c;
}

bool ReadBack(PageState& state, const Controls& c, std::string& message) {
    Settings& s = state.settings;
    ReadCheck(c, "showMaxRecordTime", s.ShowMaxRecordTime);
    ReadCheck(c, "digitalGainKnob", s.DigitalGainKnob);
    ReadCheck(c, "outputVolumeKnob", s.OutputVolumeKnob);
    // Nothing changes unless an entry is picked; an empty list has selection -1.
    if (const Control* v = FindControl(c, "serverView"); v && v->selected >= 0)
        ChooseServerView(s, state.env.serverViews, v->selected);
    ReadCheck(c, "showStatus", s.ShowStatus);
    // Checked gives HideMenuBar 0 and unchecked gives 1, which mirrors Fill.
    if (const Control* m = FindControl(c, "menuBar"))
        s.HideMenuBar = m->checked ? 0 : 1;
    ReadCheck(c, "profileAsTitle", s.ProfileAsTitle);
    ReadCheck(c, "allowMultipleInstances", s.AllowMultipleInstances);
    ReadCheck(c, "goLive", s.GoLiveAtStart);
    ReadCheck(c, "minimizeCrossTalk", s.MinimizeCrossTalk);
    ReadCheck(c, "buttonGuard", s.ButtonGuard);
    ReadIndex(c, "logLevel", s.LogLevel);
    // The stored value is derived from the picked entry's text by NetInterfaceValue, not from its
    // position.
    if (const Control* n = FindControl(c, "netInterface");
        n && n->selected >= 0 && n->selected < static_cast<int>(n->items.size()))
        s.NetInterface = NetInterfaceValue(n->items[static_cast<size_t>(n->selected)]);
    // Each row binds a control id to a reference into `s`, so the loop below writes straight into
    // the settings.
    struct {
        const char* id;
        int32_t& value;
    } numbers[] = {{"serverTimeout", s.ServerTimeoutSec}, {"noAudioLevel", s.NoAudioLevel},
                   {"noAudioPeriod", s.NoAudioPeriodSec}, {"restoredPeriod", s.RestoredPeriodSec},
                   {"fastRepeat", s.FastRepeatSec},       {"fastRepeatCount", s.FastRepeatCount},
                   {"slowRepeat", s.SlowRepeatMin}};
    bool ok = true;
    for (auto& n : numbers)
        ok = ReadNumber(c, n.id, NumberEdit::ErrorSignalling, n.value, message) && ok;
    return ok;
}

}  // namespace

// There is no change handler and no button action.
const PageRoom kOptionsPage = {"Options", Fill, ReadBack, nullptr, nullptr};

}  // namespace tavo::setup
