/*
 * Routes each page operation of SetupPages to that page's PageRoom handlers, picked from a table
 * by the Page value. Each call hands the handler a PageState built from the settings, environment,
 * shown station index and studio options. All pages therefore work on the one shown station that
 * ShowStation, RenameShownStation and LeaveStations keep in range.
 */
#include "setup/model/setup_pages.h"

#include <iterator>

#include "setup/model/pages/page_controls.h"
#include "setup/model/pages/page_table.h"
#include "setup/model/station_page.h"

namespace tavo::setup {
namespace {

// In the order of Page, which is the order of the tabs.
constexpr const PageRoom* kPages[] = {&kNewProjectPage, &kStations1Page, &kStations2Page,
                                      &kRtpUdpPage,     &kSipPage,       &kPlayPage,
                                      &kIoPage,         &kOptionsPage};
// Only the count is checked; the entries must also follow the order of the Page enum, because
// RoomOf indexes by its value.
static_assert(std::size(kPages) == kPageCount);

const PageRoom& RoomOf(Page page) {
    return *kPages[static_cast<int>(page)];
}

}  // namespace

const char* PageTitle(Page page) {
    return RoomOf(page).title;
}

// Returns the first control with that id, or nullptr when no control has it.
Control* FindControl(Controls& controls, const std::string& id) {
    for (Control& c : controls)
        if (c.id == id)
            return &c;
    return nullptr;
}

const Control* FindControl(const Controls& controls, const std::string& id) {
    for (const Control& c : controls)
        if (c.id == id)
            return &c;
    return nullptr;
}

SetupPages::SetupPages(Settings& settings, PageEnvironment env)
    : s_(settings), env_(std::move(env)) {
    shown_ = ClampStation(s_, s_.SelectedStation);
}

void SetupPages::ShowStation(int index) {
    shown_ = ClampStation(s_, index);
}

void SetupPages::RenameShownStation(const std::string& name) {
    // Makes sure a station exists and re-clamps shown_ before its slot is written.
    EnsureStation(s_);
    ShowStation(shown_);
    s_.Stations[static_cast<size_t>(shown_)].Name = name;
}

void SetupPages::LeaveStations() {
    EnsureStation(s_);
    ShowStation(shown_);
    LeaveStationPage(s_, shown_);
}

Controls SetupPages::Fill(Page page) {
    PageState state{s_, env_, shown_, studio_};
    return RoomOf(page).fill(state);
}

bool SetupPages::ReadBack(Page page, const Controls& shown, std::string& message) {
    PageState state{s_, env_, shown_, studio_};
    return RoomOf(page).readBack(state, shown, message);
}

bool SetupPages::Changed(Page page, const Controls& shown, const std::string& id,
                         std::string& message) {
    const Control* changed = FindControl(shown, id);
    // Unknown ids and controls marked Nothing cause neither a read-back nor a refill.
    if (!changed || changed->onChange == OnChange::Nothing)
        return false;
    const PageRoom& room = RoomOf(page);
    PageState state{s_, env_, shown_, studio_};
    // A page handler returning true asks for a refill by itself; otherwise the page is read back,
    // any refusal is left in message, and only Refill controls refill.
    if (room.changed && room.changed(state, shown, id, message))
        return true;
    ReadBack(page, shown, message);
    return changed->onChange == OnChange::Refill;
}

PageAction SetupPages::Pressed(Page page, const std::string& id) const {
    const PageRoom& room = RoomOf(page);
    return room.pressed ? room.pressed(env_, id) : PageAction::None;
}

}  // namespace tavo::setup
