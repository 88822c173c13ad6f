#pragma once
// A whole set of subsystems for tests that build an AppContext without the real ones: each call
// changes nothing and leaves a line in the log, so a test that reaches a subsystem it did not
// give a stand-in of its own still runs, and shows where. Screens are the program's windowless
// ones. Tests replace the members they check after taking this set.
#include <memory>
#include <string>
#include <vector>

#include "app/features.h"
#include "app/windowless_screens.h"
#include "core/log.h"

namespace tavo::test {

namespace stand_in {

inline void Called(const char* what) {
    Log("%s: stand-in", what);
}

// The state queries stay false whatever was called, so IsTransmitting is false even after
// TransmitOn.
class Live : public LiveControl {
  public:
    void TransmitOn() override { Called("transmit on"); }
    void TransmitOff() override { Called("transmit off"); }
    void ConnectOn() override { Called("connect on"); }
    void ConnectOff() override { Called("connect off"); }
    void Reconnect() override { Called("reconnect"); }
    bool IsTransmitting() const override { return false; }
    bool IsConnected() const override { return false; }
};

class Audio : public AudioEngine {
  public:
    void AllocateWaveBuffers() override { Called("wave buffers"); }
    void OnWaveInData(platform::WaveHeader*) override { Called("capture path"); }
    void OnWaveOutDone(platform::WaveHeader*) override { Called("playout path"); }
    void StartCapture() override { Called("start capture"); }
    void StopCaptureAndPlayout() override { Called("stop capture and playout"); }
    bool IsCapturing() const override { return false; }
    void ApplyDigitalGain(int) override { Called("digital gain"); }
    void ApplyOutputVolume(int) override { Called("output volume"); }
    // The fixed text lets a status line be checked without a real audio engine.
    std::string StatusText() const override { return "audio n/a"; }
};

class Codecs : public CodecControl {
  public:
    void ComputeBitrate() override { Called("bitrate"); }
    void SetupEncoder() override { Called("encoder set-up"); }
    void ComputeEqualiserCoefficients() override { Called("equaliser"); }
    void LoadEqualiserPresets(const std::string&) override { Called("equaliser presets"); }
    // Gives -1 for any codec and rate pair.
    int BitrateIndexFor(int, int) const override { return -1; }
};

class Net : public Network {
  public:
    void UpdateQosFlow() override { Called("quality-of-service flow"); }
    void ResetLineStateAndRestartSender() override { Called("RTP sender"); }
    bool InMulticastReceiveMode() const override { return false; }
    // Received codec -1 with 0 channels and 0 bitrate, as if nothing had arrived.
    int ReceivedCodec() const override { return -1; }
    int ReceivedChannels() const override { return 0; }
    int ReceivedBitrate() const override { return 0; }
    std::string StatusText() const override { return "net n/a"; }
    // Logs nothing, unlike the other actions of Net.
    void DestinationChanged(const std::string&) override {}
};

class Watch : public Monitor {
  public:
    void UpdateStatusAndFailover() override { Called("status and failover"); }
    void FailoverControl(uintptr_t, intptr_t) override { Called("failover"); }
    void PlayoutStatus(uintptr_t, intptr_t) override { Called("status list"); }
    // ToggleStatusWindow and CreateStatusWindow log the same text, so the log cannot tell them
    // apart.
    void ToggleStatusWindow() override { Called("status window"); }
    void CreateStatusWindow(bool) override { Called("status window"); }
    void SendExternalStatus(int) override { Called("external status"); }
};

class Record : public Recording {
  public:
    void CreateFallbackRing(bool, int, int) override { Called("fallback recording"); }
    // CloseFallbackRing and DeletePlayerAndRecorder log nothing.
    void CloseFallbackRing() override {}
    void SetupRecordingFormat() override { Called("recording format"); }
    void OpenProject(const std::string&) override { Called("projects"); }
    void OpenFileForPlaying(const std::string&) override { Called("file player"); }
    void DeletePlayerAndRecorder() override {}
    // RecordSwitch, NewProject, PlayPath and PlaySwitch log first and then report failure with
    // false.
    bool RecordSwitch(bool) override {
        Called("recording");
        return false;
    }
    std::string StatusText() const override { return ""; }
    void ProjectCommand(uint32_t) override { Called("projects"); }
    void ChooseToPlay() override { Called("file player"); }
    bool NewProject(const std::string&) override {
        Called("projects");
        return false;
    }
    bool PlayPath(const std::string&) override {
        Called("file player");
        return false;
    }
    bool PlaySwitch(bool) override {
        Called("file player");
        return false;
    }
    bool IsPlaying() const override { return false; }
    std::vector<std::string> ClipNames() const override { return {}; }
};

// Stream is wholly silent: it is never active and logs none of its calls.
class Stream : public Streaming {
  public:
    bool IsActive() const override { return false; }
    void Stop() override {}
    void StationChanged() override {}
    void TitleChanged() override {}
};

class Stations : public StationList {
  public:
    // Logs the call but leaves the Settings it receives unchanged.
    void AppendStationListFile(Settings&, const std::string&) override {
        Called("station list file");
    }
};

}  // namespace stand_in

// Every subsystem filled with its stand-in.
inline Features StandInFeatures() {
    // Features starts empty; every subsystem member set below is owned by the returned set through
    // its unique_ptr.
    Features f;
    f.live = std::make_unique<stand_in::Live>();
    f.audio = std::make_unique<stand_in::Audio>();
    f.codecs = std::make_unique<stand_in::Codecs>();
    f.network = std::make_unique<stand_in::Net>();
    f.monitor = std::make_unique<stand_in::Watch>();
    f.recording = std::make_unique<stand_in::Record>();
    f.streaming = std::make_unique<stand_in::Stream>();
    f.stationList = std::make_unique<stand_in::Stations>();
    f.screens = MakeWindowlessScreens();
    return f;
}

}  // namespace tavo::test
