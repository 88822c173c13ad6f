// "Stations2": where the station list is fetched from.
#include "setup/model/pages/page_controls.h"
#include "setup/model/pages/page_table.h"

namespace tavo::setup {
namespace {

Controls Fill(PageState& state) {
    Controls c;
    Control prefix;
    prefix.id = "urlPrefix";
    prefix.kind = ControlKind::Label;
    prefix.text = "http://";
    c.push_back(prefix);
    c.push_back(
        Edit("stationFileUrl", "External station file URL:", state.settings.StationFileUrl));
    return c;
}

// Copies the edit's text back and refuses nothing, so it always returns true and leaves the
// message alone.
bool ReadBack(PageState& state, const Controls& c, std::string&) {
    ReadText(c, "stationFileUrl", state.settings.StationFileUrl);
    return true;
}

}  // namespace

// With no change or press handlers, a change on this page only reads it back, and a press yields
// PageAction::None.
const PageRoom kStations2Page = {"Stations2", Fill, ReadBack, nullptr, nullptr};

}  // namespace tavo::setup
