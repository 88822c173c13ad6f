// "I/O": the audio devices, or a JACK server and its channel pairs in their place.
#include <algorithm>

#include "setup/model/pages/page_controls.h"
#include "setup/model/pages/page_table.h"

namespace tavo::setup {
namespace {

// Entry labels for SampleRateIndex, which stores the position in this list.
const std::vector<std::string> kDeviceRates = {"44.1 KHz",  "48 KHz",  "88.2 KHz", "96 KHz",
                                               "176.4 KHz", "192 KHz", "384 KHz"};

Controls Fill(PageState& state) {
    const Settings& s = state.settings;
    const PageEnvironment& env = state.env;
    Controls c;
    c.push_back(
        Check("allowAudioIoChange", "Allow user to change Audio I/O", s.AllowAudioIoChange));
    // A ForceMonoOutput of 1 means checked, and ReadBack stores 2 when unchecked.
    c.push_back(Check("forceMono", "Force mono", s.ForceMonoOutput == 1, OnChange::Refill));
    // The JACK servers stand where the stored fields keep a driver (iUseASIO, AsioDriverName).
    std::vector<std::string> drivers = {"Off"};
    drivers.insert(drivers.end(), env.jackServers.begin(), env.jackServers.end());
    int driver = 0;
    if (s.iUseASIO != 0) {
        // The name decides; the number is what an older file had.
        driver = std::min<int>(s.iUseASIO, static_cast<int>(drivers.size()) - 1);
        for (size_t i = 1; i < drivers.size(); ++i)
            if (drivers[i] == s.AsioDriverName)
                driver = static_cast<int>(i);
    }
    c.push_back(Combo("jackServer", "JACK", drivers, driver, OnChange::Refill));
    std::vector<std::string> inputs, outputs;
    if (driver == 0) {
        inputs = env.captureDevices;
        outputs = env.playbackDevices;
    } else {
        std::vector<std::string> in, out;
        // Channel names come in pairs, and an odd last channel is left out, so five capture ports
        // give two input entries. If serverChannels is unset or fails, both lists stay empty.
        if (env.serverChannels && env.serverChannels(drivers[driver], in, out)) {
            for (size_t i = 0; i + 1 < in.size(); i += 2)
                inputs.push_back(in[i] + " , " + in[i + 1]);
            for (size_t i = 0; i + 1 < out.size(); i += 2)
                outputs.push_back(out[i] + " , " + out[i + 1]);
        }
    }
    c.push_back(Combo("inputDevice", "Input", inputs, s.InputDevice));
    c.push_back(Combo("outputDevice", "Output", outputs, s.OutputDevice));
    c.push_back(
        Number("audioBuffer", "Audio buffer length:", NumberEdit::AudioBuffer, s.AudioBufferMs));
    // The buffer edit shows only for wave devices and the JACK button only for a server, so one of
    // the two stands in the same place.
    c.back().visible = driver == 0;
    c.push_back(Button("jackControl", "JACK Control Panel"));
    c.back().visible = driver != 0;
    c.back().enabled = env.jackControlInstalled;
    c.push_back(Combo("sampleRateIndex", "Sample rate:", kDeviceRates, s.SampleRateIndex));
    // A mode of the JACK host: with wave devices the box keeps its value, greyed.
    c.push_back(Check("lowLatency", "Low latency (JACK)", state.studio.lowLatency));
    c.back().enabled = driver != 0;
    return c;
}

// Reads the controls back into the settings. It returns false, with message, only when the buffer
// edit is refused.
bool ReadBack(PageState& state, const Controls& c, std::string& message) {
    Settings& s = state.settings;
    ReadCheck(c, "allowAudioIoChange", s.AllowAudioIoChange);
    if (const Control* m = FindControl(c, "forceMono"))
        s.ForceMonoOutput = m->checked ? 1 : 2;
    const Control* server = FindControl(c, "jackServer");
    // The old driver is kept so that a change can be noticed after the combo is read.
    const int oldDriver = s.iUseASIO;
    const std::string oldName = s.AsioDriverName;
    if (server && server->selected >= 0) {
        s.iUseASIO = server->selected;
        s.AsioDriverName = server->selected > 0
                               ? server->items[static_cast<size_t>(server->selected)]
                               : std::string();
    }
    if (s.iUseASIO != oldDriver || s.AsioDriverName != oldName) {
        // Another driver: its channel pairs start at the first.
        s.InputDevice = s.OutputDevice = 0;
        s.InputDeviceName.clear();
        s.OutputDeviceName.clear();
    } else {
        // Names are stored only for wave devices; JACK channel pairs are kept by index alone.
        const bool wave = s.iUseASIO == 0;
        if (const Control* in = FindControl(c, "inputDevice"); in && in->selected >= 0) {
            s.InputDevice = in->selected;
            if (wave)
                s.InputDeviceName = in->items[static_cast<size_t>(in->selected)];
        }
        if (const Control* out = FindControl(c, "outputDevice"); out && out->selected >= 0) {
            s.OutputDevice = out->selected;
            if (wave)
                s.OutputDeviceName = out->items[static_cast<size_t>(out->selected)];
        }
    }
    bool ok = true;
    // A hidden buffer edit is not read, so its text can neither change AudioBufferMs nor fail the
    // page.
    if (const Control* b = FindControl(c, "audioBuffer"); b && b->visible)
        ok = ReadNumber(c, "audioBuffer", NumberEdit::AudioBuffer, s.AudioBufferMs, message);
    ReadIndex(c, "sampleRateIndex", s.SampleRateIndex);
    // A greyed box leaves studio.lowLatency as stored.
    if (const Control* low = FindControl(c, "lowLatency"); low && low->enabled)
        state.studio.lowLatency = low->checked;
    return ok;
}

PageAction Pressed(const PageEnvironment& env, const std::string& id) {
    // The action is returned only when the control panel is installed, matching the button's
    // enabled state.
    return id == "jackControl" && env.jackControlInstalled ? PageAction::OpenJackControl
                                                           : PageAction::None;
}

}  // namespace

// The page's entry: its title, then Fill, ReadBack and Pressed as its callbacks.
const PageRoom kIoPage = {"I/O", Fill, ReadBack, nullptr, Pressed};

}  // namespace tavo::setup
