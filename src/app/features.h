#pragma once
// The subsystems that the start-up and the window procedure call. Each is a small interface
// owned by its subsystem. The program installs the real ones (InstallBuiltSubsystems); tests
// put their own stand-ins in their place.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavo {

struct Settings;
namespace monitor {
class StatusModel;
}
namespace platform {
struct WaveHeader;
}

// What the live screen's Transmit and Connect buttons and the "About" item show.
struct LiveButtons {
    bool transmitLit = false;
    bool connectLit = false;
    bool aboutEnabled = true;  // "About" follows the transmit switch
};

// The live screen's two switches and the connection controller behind them.
class LiveControl {
  public:
    virtual ~LiveControl() = default;
    virtual void TransmitOn() = 0;
    virtual void TransmitOff() = 0;
    virtual void ConnectOn() = 0;
    virtual void ConnectOff() = 0;
    virtual void Reconnect() = 0;
    virtual bool IsTransmitting() const = 0;
    virtual bool IsConnected() const = 0;
    // A connect waits for its server (the streaming kinds); Connect off ends the wait.
    virtual bool IsConnecting() const { return false; }
    // Without lit states of its own, a control shows its switches as they are.
    virtual LiveButtons Buttons() const {
        return {IsTransmitting(), IsConnected(), !IsTransmitting()};
    }
    // A click on a failover indicator: 0 the primary server, 1 the backup, 2 the fifo.
    virtual void IndicatorClick(int which) { (void)which; }
};

// What the live screen shows of the recorder.
struct RecorderTake {
    // The take the Record button opens next, or records now; empty without a recorder.
    std::string name;
};

// Wave engine: capture and playout.
class AudioEngine {
  public:
    virtual ~AudioEngine() = default;
    virtual void AllocateWaveBuffers() = 0;
    // A filled capture buffer came back (MM_WIM_DATA).
    virtual void OnWaveInData(platform::WaveHeader* header) = 0;
    // A played buffer came back, or null for a newly received buffer (MM_WOM_DONE).
    virtual void OnWaveOutDone(platform::WaveHeader* header) = 0;
    virtual void StartCapture() = 0;
    virtual void StopCaptureAndPlayout() = 0;
    virtual bool IsCapturing() const = 0;
    // The gain and volume knobs: a step in dB (input gain, split with the capture mixer) or in
    // volume steps (output volume on the playback device); 0 applies the stored value.
    virtual void ApplyDigitalGain(int change) = 0;
    virtual void ApplyOutputVolume(int change) = 0;
    // One-line summary for the headless status: levels and state; empty when unknown.
    virtual std::string StatusText() const = 0;
    virtual RecorderTake Take() const { return {}; }
};

// What the displays read of the main encoder.
struct CodecRate {
    int bitrate = 0;  // bit/s, 0 when unknown
};

// Codec table, encoder set-up, equaliser.
class CodecControl {
  public:
    virtual ~CodecControl() = default;
    virtual void ComputeBitrate() = 0;
    virtual void SetupEncoder() = 0;
    virtual void ComputeEqualiserCoefficients() = 0;
    virtual void LoadEqualiserPresets(const std::string& path) = 0;
    // Position of a bit rate (bit/s) in the rate table of a codec, -1 when not found.
    virtual int BitrateIndexFor(int codec, int bitrate) const = 0;
    virtual CodecRate Rate() const { return {}; }
};

// RTP transport and the received stream.
class Network {
  public:
    virtual ~Network() = default;
    virtual void UpdateQosFlow() = 0;
    virtual void ResetLineStateAndRestartSender() = 0;
    virtual bool InMulticastReceiveMode() const = 0;
    // Codec of the received stream, -1 when nothing is received.
    virtual int ReceivedCodec() const = 0;
    virtual int ReceivedChannels() const = 0;
    virtual int ReceivedBitrate() const = 0;
    virtual std::string StatusText() const = 0;  // packets in/out for the headless status
    // The external "D" command named a new destination.
    virtual void DestinationChanged(const std::string& server) = 0;
};

// The live screen's indicators, each 0 (nothing drawn), 1 or 2 (its first or second picture).
struct MonitorLights {
    int receive = 0;  // the input indicator
    // The failover indicators (shown with the fifo): 1 unlit, 2 lit.
    int primary = 2;
    int backup = 1;
    int fifo = 1;
};

// Status list, failover, external control (the collector) and SNMP.
class Monitor {
  public:
    virtual ~Monitor() = default;
    virtual void UpdateStatusAndFailover() = 0;
    // WM_APP_FAILOVER: wParam the event, lParam who saw the programme come back (restored
    // events).
    virtual void FailoverControl(uintptr_t what, intptr_t by) = 0;
    virtual void PlayoutStatus(uintptr_t what, intptr_t value) = 0;
    virtual void ToggleStatusWindow() = 0;
    virtual void CreateStatusWindow(bool show) = 0;
    virtual void SendExternalStatus(int code) = 0;
    // WM_APP_LIVE_VALUE: the status text to show.
    virtual void ShowStatusText(const std::string& text) { (void)text; }
    // The user switched the connection on or off: back to the primary, no alarm.
    virtual void UserSwitchedConnection() {}
    // The fifo recorder holds audio older than its delay.
    virtual void RecorderLate() {}
    // Alarm state and indicators for the headless status line; empty when unknown.
    virtual std::string StatusLine() const { return {}; }
    // The status list, alarm state and indicators as JSON (the status request).
    virtual std::string StatusJson() const { return {}; }
    // The four meter levels only (the levels request); empty when unknown.
    virtual std::string LevelsText() const { return {}; }
    // The status list's rows and shown state, for the window to follow; null when there is
    // no status list.
    virtual monitor::StatusModel* StatusList() { return nullptr; }
    virtual MonitorLights Lights() const { return {}; }
};

// What the live screen's time displays and the Play button's wipe show.
struct RecordingClock {
    int recordedSeconds = 0;   // the take being recorded (0 when the switch is off)
    bool playLoaded = false;   // a file or clip is loaded: the play position shows
    int64_t playedFrames = 0;  // of the loaded play, through its cuts
    int64_t playFrames = 0;    // length of the loaded play, 0 when unknown
    int playRate = 0;          // frames per second of the loaded play
};

// Recorder, fallback ring, file player and projects.
class Recording {
  public:
    virtual ~Recording() = default;
    virtual void CreateFallbackRing(bool on, int repeatHours, int delayMin) = 0;
    virtual void CloseFallbackRing() = 0;
    virtual void SetupRecordingFormat() = 0;
    virtual void OpenProject(const std::string& path) = 0;
    // A WAV or MP2 file, or a project (".tpr"), to play.
    virtual void OpenFileForPlaying(const std::string& path) = 0;
    virtual void DeletePlayerAndRecorder() = 0;
    // The Record button; false when there is no recorder.
    virtual bool RecordSwitch(bool on) = 0;
    // Take name and recorded time for the headless status; empty when unknown.
    virtual std::string StatusText() const = 0;
    // The project commands (new project for recording, open project for recording, open
    // project for playing, open file for playing): ask for the path, then act.
    virtual void ProjectCommand(uint32_t command) = 0;
    // The live screen's play-name action: a WAV file or a project to play.
    virtual void ChooseToPlay() = 0;
    // A new, empty project for recording at path (replacing a project file of that name).
    virtual bool NewProject(const std::string& path) = 0;
    // Loads a WAV or MP2 file or a project (".tpr") for playing and plays it.
    virtual bool PlayPath(const std::string& path) = 0;
    // The Play button; on plays the loaded file. False when nothing is loaded.
    virtual bool PlaySwitch(bool on) = 0;
    virtual bool IsPlaying() const = 0;
    // The clips of the project open for playing (comment, else take name).
    virtual std::vector<std::string> ClipNames() const = 0;
    // The clip being played (index into ClipNames), -1 for none.
    virtual int PlayingClip() const { return -1; }
    // Loads clip `index` of the project open for playing; false when it can not be played.
    virtual bool ChooseClip(int index) {
        (void)index;
        return false;
    }
    // The loaded file's or clip's name; empty when nothing is loaded.
    virtual std::string PlayName() const { return {}; }
    virtual RecordingClock Clock() const { return {}; }
    // The fallback ring completed a chunk (posted by the playout): the delayed-play check.
    virtual void FifoAdvanced() {}
    // Why the fallback ring does not record (the fifo indicator's text); empty when it does or
    // is off.
    virtual std::string FifoNotice() const { return {}; }
};

// Icecast / Shoutcast source.
class Streaming {
  public:
    virtual ~Streaming() = default;
    virtual bool IsActive() const = 0;
    virtual void Stop() = 0;
    virtual void StationChanged() = 0;
    // The live event's title changed (the title dialog, or tavoctl): sent when live.
    virtual void TitleChanged() = 0;
};

// Station list file behind the stored stations.
class StationList {
  public:
    virtual ~StationList() = default;
    virtual void AppendStationListFile(Settings& settings, const std::string& path) = 0;
};

// Screens, dialogs and menus of the window.
class Screens {
  public:
    virtual ~Screens() = default;
    virtual void Create() = 0;
    virtual void Destroy() = 0;
    virtual void ShowScreen(int screen) = 0;
    virtual void SetTitle(const std::string& title) = 0;
    virtual void LiveValue(intptr_t value) = 0;
    virtual void Levels(uintptr_t levels, intptr_t which) = 0;
    virtual void PlayLoadedFile() = 0;
    // Station chooser: the chosen index, or -1 when cancelled.
    virtual int ChooseStation() = 0;
    virtual void InputOptions() = 0;
    virtual void AudioIoChooser() = 0;
    // The connect steps and the SIP controller while they wait: one step of the connecting
    // indication, one blink of Transmit while a call is placed.
    virtual void StepConnecting() {}
    virtual void BlinkTransmit() {}
};

// The subsystems of one run. Each pointer is set before the run starts: by
// InstallBuiltSubsystems, or by a test.
struct Features {
    // Destroyed in reverse order: the engine before the transport it reads from, both
    // before the codec state they use.
    std::unique_ptr<LiveControl> live;
    std::unique_ptr<CodecControl> codecs;
    std::unique_ptr<Network> network;
    std::unique_ptr<AudioEngine> audio;
    std::unique_ptr<Monitor> monitor;
    std::unique_ptr<Recording> recording;
    std::unique_ptr<Streaming> streaming;
    std::unique_ptr<StationList> stationList;
    std::unique_ptr<Screens> screens;
};

}  // namespace tavo
