#include "app/recording_control.h"

#include "codecs/audio_sizes.h"
#include "core/log.h"
#include "core/text.h"

namespace tavo {

RecordingControl::RecordingControl(AppContext& ctx, AudioControl& audio)
    : ctx_(ctx), audio_(audio) {
    audio_.SetFallbackRing(&feed_);
}

RecordingControl::~RecordingControl() {
    audio_.SetFallbackRing(nullptr);
    ring_.Close();
}

void RecordingControl::CreateFallbackRing(bool on, int repeatHours, int delayMin) {
    if (!on)
        return;
    const std::string& folder =
        ctx_.paths.configFolder.empty() ? ctx_.paths.settingsFolder : ctx_.paths.configFolder;
    const std::string path = folder + "fifo.w64";
    // The ring keeps what the output plays, at the output's rate, in stereo.
    const int rate = codecs::SampleRateForIndex(ctx_.settings.SampleRateIndex) > 0
                         ? codecs::SampleRateForIndex(ctx_.settings.SampleRateIndex)
                         : 48000;
    if (!ring_.Create(path, recording::kFifoModeOn, rate, 2, repeatHours))
        Log("fifo %s not created: the fallback recording is off", path.c_str());
}

void RecordingControl::CloseFallbackRing() {
    ring_.Close();
}

void RecordingControl::PrepareFadeTable() {
    Log("fade table: not available yet");
}

void RecordingControl::AllocatePlayerBuffers() {
    Log("file player: not available yet");
}

void RecordingControl::SetupProject(const std::string& path) {
    Log("DirName=%s", path.c_str());
    recording::TakeNaming& n = audio_.recorder().naming();
    const recording::TakeNaming from = recording::ProjectNamingFromPath(path);
    n.folder = from.folder;
    n.name = from.name;
    n.counter = 0;
    Log("prjdir=%s,name=%s", n.folder.c_str(), n.name.c_str());
}

void RecordingControl::SetupRecordingFormat() {
    SetupProject(ctx_.settings.RecordBaseName);
}

void RecordingControl::OpenProject(const std::string& path) {
    // Takes go under the project's name; its project file is not read yet.
    SetupProject(path);
    Log("projects: not available yet");
}

void RecordingControl::OpenFileForPlaying(const std::string&) {
    Log("file player: not available yet");
}

bool RecordingControl::RecordSwitch(bool on) {
    const bool ok = audio_.RecordSwitch(on);
    Log("record %s", on ? (ok ? "on" : "on refused") : "off");
    return ok;
}

std::string RecordingControl::StatusText() const {
    const recording::Recorder& r = audio_.recorder();
    if (!r.recordRequest())
        return "rec off";
    const int seconds = r.RecordedSeconds();
    return Format("rec %s %d:%02d%s", r.naming().TakeName().c_str(), seconds / 60, seconds % 60,
                  r.saving() ? "" : " (waiting)");
}

}  // namespace tavo
