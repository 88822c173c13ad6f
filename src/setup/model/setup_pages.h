#pragma once
// The eight pages of the configuration program as plain control descriptions: filling a page
// turns the settings into controls, reading it back turns what the controls hold into
// settings. The window only shows these controls and hands their values back, so every rule
// of the pages is here and tested without a display. Each page is a file of its own under
// pages/, registered in the page table (pages/page_table.h).
#include <functional>
#include <string>
#include <vector>

#include "core/settings.h"
#include "setup/model/studio_options.h"

namespace tavo::setup {

enum class Page { NewProject, Stations1, Stations2, RtpUdp, Sip, Play, Io, Options };
constexpr int kPageCount = 8;
const char* PageTitle(Page page);

enum class ControlKind { Label, Edit, Check, Combo, EditCombo, Radio, Button };

// A change of these controls reads the page back and fills it again, or only reads it back.
enum class OnChange { Nothing, ReadBack, Refill };

struct Control {
    std::string id;  // stable name the window and the tests address it by
    ControlKind kind = ControlKind::Edit;
    std::string label;  // text beside (or on) the control
    std::string text;   // an edit's or an editable combo's text
    int maxChars = 0;   // edits: the characters held (0: a free text)
    bool password = false;
    bool checked = false;
    std::vector<std::string> items;  // combo entries, radio buttons
    int selected = -1;
    bool visible = true;
    bool enabled = true;
    OnChange onChange = OnChange::Nothing;
};

using Controls = std::vector<Control>;
Control* FindControl(Controls& controls, const std::string& id);
const Control* FindControl(const Controls& controls, const std::string& id);

// What the pages list from the machine.
struct PageEnvironment {
    std::string programFolder;                 // ends in '/'
    std::string currentFolder;                 // ends in '/'
    std::vector<std::string> captureDevices;   // wave device names, in device-number order
    std::vector<std::string> playbackDevices;  // the same for output
    std::vector<std::string> jackServers;      // the audio drivers the I/O page offers
    // The capture and playback channel names of a JACK server; false when it can not be asked.
    std::function<bool(const std::string&, std::vector<std::string>&, std::vector<std::string>&)>
        serverChannels;
    std::vector<std::string> netInterfaces;  // "Default" first
    std::vector<std::string> serverViews;    // "Off", "Default", then the folders
    bool jackControlInstalled = false;
};

// What a button asks the window to do.
enum class PageAction { None, ChooseRecordFolder, TestServer, OpenJackControl };

class SetupPages {
  public:
    SetupPages(Settings& settings, PageEnvironment env);

    Controls Fill(Page page);
    // Reads the shown controls into the settings. A refused value leaves its setting as it was
    // and is named in `message` (false); everything else is read all the same.
    bool ReadBack(Page page, const Controls& shown, std::string& message);
    // The control `id` of the shown page was changed by the user (shown holds the new
    // values). True when the page must be filled again.
    bool Changed(Page page, const Controls& shown, const std::string& id, std::string& message);
    PageAction Pressed(Page page, const std::string& id) const;

    // Typing in the "Profile" combo renames the shown station at once, so a pick from the
    // list that follows does not lose the new name.
    void RenameShownStation(const std::string& name);

    // The station "Stations1" shows; the first one after an import.
    int ShownStation() const { return shown_; }
    void ShowStation(int index);
    // Leaving "Stations1": the shown station becomes the active settings and SelectedStation.
    void LeaveStations();

    Settings& settings() { return s_; }
    const PageEnvironment& environment() const { return env_; }
    // The studio.ini keys the pages edit; the window loads and saves them with the settings.
    StudioOptions& studio() { return studio_; }

  private:
    Settings& s_;
    PageEnvironment env_;
    int shown_ = 0;
    StudioOptions studio_;
};

}  // namespace tavo::setup
