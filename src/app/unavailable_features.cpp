// Stand-ins for the subsystems that are not built yet: each call logs that the feature is not
// available and changes nothing, so nothing pretends to work.
#include "app/features.h"
#include "core/log.h"

namespace tavo {
namespace {

// Every notice has the form "<feature>: not available yet", so the log names which call reached a
// missing subsystem.
void NotAvailable(const char* feature) {
    Log("%s: not available yet", feature);
}

class NoLiveControl : public LiveControl {
  public:
    // Transmit and connect requests only log; the state queries below stay false afterwards
    // because nothing is stored.
    void TransmitOn() override { NotAvailable("transmit on"); }
    void TransmitOff() override { NotAvailable("transmit off"); }
    void ConnectOn() override { NotAvailable("connect on"); }
    void ConnectOff() override { NotAvailable("connect off"); }
    void Reconnect() override { NotAvailable("reconnect"); }
    // Both queries report false, so StopLiveForStationChoice never calls ConnectOff or TransmitOff
    // here. For the same reason, OnExternalCommand's commands 1 and 2 always go on to TransmitOn
    // or the connection command.
    bool IsTransmitting() const override { return false; }
    bool IsConnected() const override { return false; }
};

class NoAudioEngine : public AudioEngine {
  public:
    void AllocateWaveBuffers() override { NotAvailable("wave buffers"); }
    void FillReciprocalTable() override { NotAvailable("audio reciprocal table"); }
    void OnWaveInData(intptr_t) override { NotAvailable("capture path"); }
    void OnWaveOutDone(intptr_t) override { NotAvailable("playout path"); }
    void StartCapture() override { NotAvailable("start capture"); }
    void StopCaptureAndPlayout() override { NotAvailable("stop capture and playout"); }
    // Capture never counts as running, so WM_APP_FOLLOW_FORMAT only turns transmission off and
    // never posts WM_APP_TAKE_OVER_FORMAT.
    bool IsCapturing() const override { return false; }
    void ApplyDigitalGain(int) override { NotAvailable("digital gain"); }
    void ApplyOutputVolume(int) override { NotAvailable("output volume"); }
    std::string StatusText() const override { return "audio n/a"; }
};

class NoCodecControl : public CodecControl {
  public:
    void InitialiseLibraries() override { NotAvailable("codec libraries"); }
    void ComputeBitrate() override { NotAvailable("bitrate"); }
    void SetupEncoder() override { NotAvailable("encoder set-up"); }
    void ComputeEqualiserCoefficients() override { NotAvailable("equaliser"); }
    void LoadEqualiserPresets(const std::string&) override { NotAvailable("equaliser presets"); }
    // -1 means no matching bitrate index, so TakeOverReceivedFormat keeps the station's
    // BitrateIndex.
    int BitrateIndexFor(int, int) const override { return -1; }
};

class NoNetwork : public Network {
  public:
    void LoadQosLibrary() override { NotAvailable("quality of service"); }
    // This unload does nothing and logs nothing, like EndSnmp, CloseFallbackRing, CloseProject and
    // DeletePlayerAndRecorder, so shutdown paths stay quiet in the log.
    void UnloadQosLibrary() override {}
    void UpdateQosFlow() override { NotAvailable("quality-of-service flow"); }
    void ResetLineStateAndRestartSender() override { NotAvailable("RTP sender"); }
    bool InMulticastReceiveMode() const override { return false; }
    // A negative codec means nothing has been received. TakeOverReceivedFormat then leaves
    // channels, encoder and bitrate as they are, and external command 1 posts status 0.
    int ReceivedCodec() const override { return -1; }
    int ReceivedChannels() const override { return 0; }
    int ReceivedBitrate() const override { return 0; }
    std::string StatusText() const override { return "net n/a"; }
    void DestinationChanged(const std::string&) override {}
};

class NoMonitor : public Monitor {
  public:
    void StartSnmp() override { NotAvailable("SNMP objects"); }
    void EndSnmp() override {}
    void UpdateStatusAndFailover() override { NotAvailable("status and failover"); }
    // Failover and playout status messages routed by WindowProc end here and are only logged.
    void FailoverControl(uintptr_t, intptr_t) override { NotAvailable("failover"); }
    void PlayoutStatus(uintptr_t, intptr_t) override { NotAvailable("status list"); }
    void ToggleStatusWindow() override { NotAvailable("status window"); }
    void CreateStatusWindow(bool) override { NotAvailable("status window"); }
    void SendExternalStatus(int) override { NotAvailable("external status"); }
};

class NoRecording : public Recording {
  public:
    void CreateFallbackRing(bool, int, int) override { NotAvailable("fallback recording"); }
    void CloseFallbackRing() override {}
    void PrepareFadeTable() override { NotAvailable("fade table"); }
    void AllocatePlayerBuffers() override { NotAvailable("file player"); }
    void SetupRecordingFormat() override { NotAvailable("recording format"); }
    void OpenProject(const std::string&) override { NotAvailable("projects"); }
    void CloseProject() override {}
    void ResetProjectView() override { NotAvailable("project view"); }
    void OpenFileForPlaying(const std::string&) override { NotAvailable("file player"); }
    void DeletePlayerAndRecorder() override {}
    // Each switch, open or play call that reports success returns false, so callers see that
    // recording or playing did not start.
    bool RecordSwitch(bool) override {
        NotAvailable("recording");
        return false;
    }
    std::string StatusText() const override { return ""; }
    void ProjectCommand(uint32_t) override { NotAvailable("projects"); }
    void ChooseToPlay() override { NotAvailable("file player"); }
    bool NewProject(const std::string&) override {
        NotAvailable("projects");
        return false;
    }
    bool PlayPath(const std::string&) override {
        NotAvailable("file player");
        return false;
    }
    bool PlaySwitch(bool) override {
        NotAvailable("file player");
        return false;
    }
    bool IsPlaying() const override { return false; }
    // An empty list is returned, the same as when no clips exist.
    std::vector<std::string> ClipNames() const override { return {}; }
};

// Every call is a no-op without logging. Because IsActive is false, OnDestroy never calls Stop.
class NoStreaming : public Streaming {
  public:
    bool IsActive() const override { return false; }
    void Stop() override {}
    void StationChanged() override {}
    void TitleChanged() override {}
};

class NoStationList : public StationList {
  public:
    // The import only logs, so the station table keeps just the stations of the settings file.
    void AppendStationListFile(Settings&, const std::string&) override {
        NotAvailable("station list file");
    }
};

// Drawing and window calls do nothing; only the calls that would open a dialog or play the loaded
// file log.
class NoScreens : public Screens {
  public:
    void Create() override {}
    void Destroy() override {}
    void ShowScreen(int) override {}
    void SetTitle(const std::string&) override {}
    void LiveValue(intptr_t) override {}
    void Levels(uintptr_t, intptr_t) override {}
    void PlayLoadedFile() override { NotAvailable("play loaded file"); }
    // -1 is the cancelled choice, so EndStationChoice keeps SelectedStation and applies that
    // station again.
    int ChooseStation() override {
        NotAvailable("station chooser");
        return -1;
    }
    void InputOptions() override { NotAvailable("input options"); }
    void AudioIoChooser() override { NotAvailable("audio I/O chooser"); }
};

}  // namespace

// Each of the nine feature pointers is set to a freshly made object, so none of them is null.
Features UnavailableFeatures() {
    Features f;
    f.live = std::make_unique<NoLiveControl>();
    f.audio = std::make_unique<NoAudioEngine>();
    f.codecs = std::make_unique<NoCodecControl>();
    f.network = std::make_unique<NoNetwork>();
    f.monitor = std::make_unique<NoMonitor>();
    f.recording = std::make_unique<NoRecording>();
    f.streaming = std::make_unique<NoStreaming>();
    f.stationList = std::make_unique<NoStationList>();
    f.screens = std::make_unique<NoScreens>();
    return f;
}

}  // namespace tavo
