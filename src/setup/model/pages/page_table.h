#pragma once
// The rooms of the configuration program's pages: each page file fills its controls from the
// settings and reads them back, and registers both here. SetupPages dispatches through the
// table; a new page is a file with its room plus a row of the table.
#include <string>

#include "core/settings.h"
#include "setup/model/setup_pages.h"

namespace tavo::setup {

// What a page works on: the settings, the machine's lists, and the station "Stations1" shows.
struct PageState {
    Settings& settings;
    const PageEnvironment& env;
    int& shown;
    StudioOptions& studio;  // the studio.ini keys some pages show
};

struct PageRoom {
    const char* title;  // the tab's text
    Controls (*fill)(PageState& state);
    // See SetupPages::ReadBack.
    bool (*readBack)(PageState& state, const Controls& shown, std::string& message);
    // A change the page handles itself; true when it did (the page is then filled again).
    // Null: every change is read back.
    bool (*changed)(PageState& state, const Controls& shown, const std::string& id,
                    std::string& message);
    // What a button asks the window to do; null for a page without buttons that act.
    PageAction (*pressed)(const PageEnvironment& env, const std::string& id);
};

extern const PageRoom kNewProjectPage;
extern const PageRoom kStations1Page;
extern const PageRoom kStations2Page;
extern const PageRoom kRtpUdpPage;
extern const PageRoom kSipPage;
extern const PageRoom kPlayPage;
extern const PageRoom kIoPage;
extern const PageRoom kOptionsPage;

}  // namespace tavo::setup
