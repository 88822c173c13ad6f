/*
 * Ties the recorder, file player, project session and fallback ring of the audio control to the
 * window's requests and the message loop. The constructor wires the callbacks: kept takes go into
 * the session, failed project writes become notices plus a 30 s retry timer, and player level
 * blocks are posted to the loop as packed peak indexes. A play request goes through a file choice,
 * then LoadFile or ChooseTake, then PlaySwitch, which starts capture and the engine's file
 * playout. The ring's chunk callback posts kMsgFifoAdvanced at most once until FifoAdvanced clears
 * fifoPosted_, so the delayed-play search runs on the loop's thread.
 */
#include "app/recording_control.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "app/commands.h"
#include "app/recording_requests.h"
#include "audio/wave_engine.h"
#include "codecs/audio_sizes.h"
#include "core/log.h"
#include "core/notice.h"
#include "core/text.h"

namespace tavo {
namespace {

// Buffers the local play fills before the output starts.
constexpr int kPlayPreroll = 3;
// How often a project that lacks kept takes is written again.
constexpr uint32_t kProjectSaveRetryMs = 30000;

// Returns the lower-cased text after the last dot of the final path component, and empty when
// there is no dot or the last dot is inside a folder name: "/a.b/c" gives "" and "/x/Take.WAV"
// gives "wav".
std::string Extension(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

// Nanoseconds since the Unix epoch are cut to 100 ns ticks, and the constant adds the span from
// 1601 to 1970 in those ticks, so the value compares with the ring's cue times in DelayedPlay.
uint64_t FileTimeNow() {
    // 100 ns units since 1601 (UTC), as the ring's cues hold them.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return static_cast<uint64_t>(ns / 100) + 116444736000000000ull;
}

}  // namespace

// The player writes into the recorder through recordWriter and asks it whether streaming or a
// record request is on. Its level blocks go to PostLevels, and the end of play is only logged. All
// these callbacks capture this, which is why the destructor clears the ones the recorder and the
// feed hold.
RecordingControl::RecordingControl(AppContext& ctx, AudioControl& audio)
    : ctx_(ctx), audio_(audio), session_(audio.recorder().naming()) {
    audio_.SetFallbackRing(&feed_);
    audio_.SetFilePlayout(&player_);
    recording::Recorder& r = audio_.recorder();
    r.onTakeKept = [this](const recording::KeptTake& take) { session_.TakeStopped(take); };
    session_.onNotSaved = [this](const std::string& text) { ProjectNotSaved(text); };
    player_.recordWriter = &r;
    player_.streamingOrSaving = [&r] { return r.streaming() || r.recordRequest(); };
    player_.onLevels = [this](const int32_t* block, int count, int channels) {
        PostLevels(block, count, channels);
    };
    player_.onEnd = [this] {
        // The clock display would show the end of the file; the Play button goes out.
        Log("file play ended: %s", playName_.c_str());
    };
}

// Callbacks into this object are dropped first and the retry timer is killed. The pending project
// write is then tried once more with onNotSaved cleared, so a failure raises no notice. The audio
// control forgets the ring before the ring is closed.
RecordingControl::~RecordingControl() {
    feed_.onChunk = nullptr;
    audio_.recorder().onTakeKept = nullptr;
    ctx_.loop.KillTimer(kTimerProjectSave);
    session_.onNotSaved = nullptr;
    session_.SavePending();
    audio_.SetFallbackRing(nullptr);
    ring_.Close();
}

// With on false nothing changes, not even the stored delay. Only a positive delay installs the
// chunk callback.
void RecordingControl::CreateFallbackRing(bool on, int repeatHours, int delayMin) {
    if (!on)
        return;
    delayMinutes_ = delayMin;
    delayFound_ = false;
    if (delayMinutes_ > 0) {
        // The playout may run on the driver host's thread: the check runs on the main thread.
        feed_.onChunk = [this] {
            // exchange(true) returns the previous flag, so only the chunk that finds it false
            // posts; later chunks post nothing until FifoAdvanced stores false again.
            if (!fifoPosted_.exchange(true))
                ctx_.loop.Post(kMsgFifoAdvanced, 0, 0);
        };
    }
    // The config folder wins when set; the file name is appended directly, so the folder string is
    // expected to end with its separator.
    const std::string& folder =
        ctx_.paths.configFolder.empty() ? ctx_.paths.settingsFolder : ctx_.paths.configFolder;
    const std::string path = folder + "fifo.w64";
    // The ring keeps what the output plays, at the output's rate, in stereo.
    const int rate = codecs::SampleRateForIndex(ctx_.settings.SampleRateIndex) > 0
                         ? codecs::SampleRateForIndex(ctx_.settings.SampleRateIndex)
                         : 48000;
    // An index that maps to no positive rate falls back to 48000 Hz. A true return from Create
    // means the ring records and nothing more is done.
    if (ring_.Create(path, recording::kFifoModeOn, rate, 2, repeatHours))
        return;
    Log("fifo %s not created: the fallback recording is off", path.c_str());
    // The last run's ring is the user's to keep or drop: say why nothing records.
    const std::string notice = FifoNotice();
    // An empty notice, meaning the ring's outcome is not kNotStarted, leaves only the log line.
    if (notice.empty())
        return;
    if (ctx_.window)
        ctx_.window->TextNotice(notice);
    else
        std::fprintf(stderr, "%s\n", notice.c_str());
}

// Text only for the kNotStarted outcome, built from the ring's own reason; any other outcome gives
// an empty string.
std::string RecordingControl::FifoNotice() const {
    if (ring_.outcome() != recording::FifoOutcome::kNotStarted)
        return {};
    return "Fallback recording off: " + ring_.reason();
}

void RecordingControl::CloseFallbackRing() {
    const auto hold = audio_.HoldHandlers();
    ring_.Close();
}

void RecordingControl::DeletePlayerAndRecorder() {
    const auto hold = audio_.HoldHandlers();
    player_.SetPlaying(false);
    player_.Close();
}

// An existing project file is opened so its takes are kept. The player type is MP2 only when
// RecordFormat is 3 and iEncoder is 0, and WAV in every other case.
void RecordingControl::SetupRecordingFormat() {
    session_.Setup(ctx_.settings.RecordBaseName);
    // A project file already there keeps its takes: recording goes on in it.
    const std::string project = session_.ProjectPath();
    struct stat st {};
    if (::stat(project.c_str(), &st) == 0) {
        int index = 0;
        session_.OpenForRecording(project, &index);
    }
    const auto hold = audio_.HoldHandlers();
    player_.SetAudioType(ctx_.settings.RecordFormat == 3 && ctx_.settings.iEncoder == 0
                             ? recording::kAudioMp2
                             : recording::kAudioWav);
}

// Stream channels are 2 only when iChannels is exactly 2, otherwise 1. mp2FramesPerBuffer is at
// least 1, so a framesPerBuffer of 0 reaches the player as 1.
recording::PlayerFormat RecordingControl::CurrentPlayerFormat() const {
    const Settings& s = ctx_.settings;
    const codecs::AudioSizes& z = audio_.sizes();
    const codecs::CoderRates& r = audio_.rates();
    recording::PlayerFormat f;
    f.streamChannels = s.iChannels == 2 ? 2 : 1;
    f.outputRate = z.outputRate;
    f.WAVEDATABUFFERSIZE = z.WAVEDATABUFFERSIZE;
    f.fadeMode = recording::FadeModeForType(s.FadeType);
    f.fadeInBuffers = z.fadeInBuffers;
    f.fadeOutBuffers = z.fadeOutBuffers;
    f.mp2.headerWord = r.mp2Header;
    f.mp2.sampleRate = r.sampleRate;
    f.mp2.channels = f.streamChannels;
    f.codedBytesPerBuffer = r.codedBytesPerBuffer;
    f.mp2FrameBytes = r.mp2FrameBytes;
    f.mp2FramesPerBuffer = std::max(z.framesPerBuffer, 1);
    return f;
}

// Without a file chooser the request is only logged and nullopt returned, which every caller
// treats like a cancelled dialog.
std::optional<std::string> RecordingControl::Ask(platform::FileChoice choice) {
    if (!ctx_.fileChooser) {
        LogText("no file dialog without a window: " + choice.title);
        return std::nullopt;
    }
    return ctx_.fileChooser->Choose(choice);
}

// Returns the playing state from before the stop, so ResumePlay can restore exactly that state.
bool RecordingControl::PausePlayForChange() {
    const auto hold = audio_.HoldHandlers();
    const bool wasPlaying = player_.playing();
    player_.SetPlaying(false);
    return wasPlaying;
}

void RecordingControl::ResumePlay(bool wasPlaying) {
    if (!wasPlaying)
        return;
    const auto hold = audio_.HoldHandlers();
    player_.SetPlaying(true);
}

void RecordingControl::NoFileLoaded() {
    const auto hold = audio_.HoldHandlers();
    ctx_.runState.CurrentFile.clear();
    playName_.clear();
    playingTake_ = -1;
    player_.SetPlaying(false);
    player_.Close();
    Log("No file loaded");
}

// Refused while a take is being saved or live transmission runs. The word holds BitrateIndex in
// its low 16 bits with bit 16 set: index 5 gives 0x10005.
bool RecordingControl::NewProject(const std::string& path) {
    if (audio_.recorder().saving() || ctx_.features.live->IsTransmitting()) {
        ShowError("MenuNewProject");
        return false;
    }
    // The bit rate is set again from the current index.
    ctx_.features.codecs->ComputeBitrate();
    const uint32_t word = (static_cast<uint32_t>(ctx_.settings.BitrateIndex) & 0xFFFF) | (1u << 16);
    audio_.recorder().ClearLevelHistory();
    session_.NewForRecording(path, word, ctx_.settings.RecordFormat == 3);
    ctx_.settings.RecordBaseName = session_.RecordBaseName();
    LogText("new project " + session_.ProjectPath());
    return true;
}

// On success the bitrate index stored in the project becomes BitrateIndex and the bit rate is
// recomputed; the level history is cleared only when the project has no takes yet.
void RecordingControl::OpenProject(const std::string& path) {
    if (audio_.recorder().saving()) {
        // The take being written belongs to the open project.
        LogText("project not opened while a take is recorded: " + path);
        return;
    }
    int index = 0;
    if (!session_.OpenForRecording(path, &index))
        return;
    ctx_.settings.RecordBaseName = path;
    ctx_.settings.BitrateIndex = static_cast<uint8_t>(index);
    ctx_.features.codecs->ComputeBitrate();
    if (session_.project().takes.empty())
        audio_.recorder().ClearLevelHistory();
    LogText("project " + session_.ProjectPath());
}

// A length of 0 or less from Open counts as refused and clears all play state through
// NoFileLoaded, so the paused play is not resumed.
bool RecordingControl::LoadFile(const std::string& path) {
    const bool wasPlaying = PausePlayForChange();
    player_.SetFormat(CurrentPlayerFormat());
    if (player_.Open(path) <= 0) {
        NoFileLoaded();
        return false;
    }
    session_.OpenFileForPlaying(path);
    ctx_.runState.CurrentFile = path;
    playName_ = path;
    playingTake_ = -1;
    ResumePlay(wasPlaying);
    return true;
}

// A "tpr" extension takes the project path; "mp2" sets the MP2 type, and any other extension, or
// none, sets WAV.
void RecordingControl::OpenFileForPlaying(const std::string& path) {
    const std::string ext = Extension(path);
    if (ext == "tpr") {
        OpenProjectForPlaying(path);
        return;
    }
    {
        const auto hold = audio_.HoldHandlers();
        player_.SetAudioType(ext == "mp2" ? recording::kAudioMp2 : recording::kAudioWav);
    }
    LoadFile(path);
}

// An empty audio path from the session means the index has no take to play. The take's ".jvu" file
// next to its audio gives the play range, checked against the opened length; when it fails the
// player is closed. On every false return the paused play stays paused.
bool RecordingControl::ChooseTake(size_t index) {
    const std::string audio = session_.PlayingAudioPath(index);
    if (audio.empty())
        return false;
    LogText("Checking file: " + audio);
    const bool wasPlaying = PausePlayForChange();
    player_.SetFormat(CurrentPlayerFormat());
    const int64_t length = player_.Open(audio);
    if (length <= 0)
        return false;
    const recording::TakeRecord& take = session_.playingTakes()[index];
    recording::PlayRange range;
    if (!recording::ProjectSession::PrepareRangeFor(take.folder + take.name + ".jvu", length,
                                                    &range)) {
        player_.Close();
        return false;
    }
    player_.SetSegments(recording::SegmentsOf(range));
    player_.StartPlay(0);
    playName_ = take.comment.empty() ? take.name : take.comment;
    playingTake_ = static_cast<int>(index);
    ResumePlay(wasPlaying);
    return true;
}

// The index is checked against the playing side's takes before anything changes; a failed
// ChooseTake unloads everything.
bool RecordingControl::ChooseClip(int index) {
    if (index < 0 || static_cast<size_t>(index) >= session_.playingTakes().size())
        return false;
    // The play of the previous clip ends; Play starts the chosen one.
    PausePlayForChange();
    if (!ChooseTake(static_cast<size_t>(index))) {
        NoFileLoaded();
        return false;
    }
    Log("clip %d chosen", index);
    return true;
}

// For MP2 the play rate is buffers per second: a WAVEDATABUFFERSIZE of 4608 in stereo gives 4608 /
// 4 / 2 = 576 frames per buffer, and at 48000 Hz the integer division gives 83. WAV files use
// their own rate.
RecordingClock RecordingControl::Clock() const {
    const auto hold = audio_.HoldHandlers();
    RecordingClock c;
    const recording::Recorder& r = audio_.recorder();
    c.recordedSeconds = r.recordRequest() ? r.RecordedSeconds() : 0;
    c.playLoaded = player_.IsOpen() || player_.playing();
    if (c.playLoaded) {
        c.playedFrames = player_.PlayedFrames();
        c.playFrames = player_.PlayFrames();
        if (player_.audioType() == recording::kAudioMp2) {
            const codecs::AudioSizes& z = audio_.sizes();
            const int channels = ctx_.settings.iChannels == 2 ? 2 : 1;
            const int framesPerBuffer = z.WAVEDATABUFFERSIZE / 4 / channels;
            c.playRate = framesPerBuffer > 0 ? z.outputRate / framesPerBuffer : 0;
        } else {
            c.playRate = player_.fileRate();
        }
    }
    return c;
}

// A project always plays as WAV, starting with its first take; if opening or choosing fails, all
// play state is cleared.
bool RecordingControl::OpenProjectForPlaying(const std::string& path) {
    {
        const auto hold = audio_.HoldHandlers();
        player_.SetAudioType(recording::kAudioWav);
    }
    if (!session_.OpenForPlaying(path) || !ChooseTake(0)) {
        NoFileLoaded();
        return false;
    }
    ctx_.runState.CurrentFile = path;
    return true;
}

void RecordingControl::ProjectCommand(uint32_t command) {
    platform::FileChoice choice;
    choice.filter = "Project (*.tpr)";
    const recording::TakeNaming& n = audio_.recorder().naming();
    switch (command) {
        // The refusal is checked before the dialog opens, so no path is asked for that NewProject
        // would refuse anyway.
        case kCmdNewProjectForRecording: {
            if (audio_.recorder().saving() || ctx_.features.live->IsTransmitting()) {
                ShowError("MenuNewProject");
                return;
            }
            choice.title = "New project for recording";
            choice.save = true;
            choice.folder = n.folder;
            choice.defaultName = n.name;
            if (auto path = Ask(choice))
                NewProject(*path);
            return;
        }
        case kCmdOpenProjectForRecording: {
            choice.title = "Open project for recording";
            choice.folder = n.folder;
            choice.defaultName = ctx_.settings.RecordBaseName;
            if (auto path = Ask(choice))
                OpenProject(*path);
            return;
        }
        // The playing side is cleared first, so a cancelled dialog leaves nothing loaded.
        case kCmdOpenProjectForPlaying: {
            session_.ClearPlaying();
            choice.title = "Open project for playing";
            choice.folder = session_.playing().folder;
            choice.defaultName = session_.playing().ProjectPath();
            if (auto path = Ask(choice))
                OpenProjectForPlaying(*path);
            else
                NoFileLoaded();
            return;
        }
        case kCmdOpenFileForPlaying: {
            session_.ClearPlaying();
            {
                const auto hold = audio_.HoldHandlers();
                player_.SetAudioType(recording::kAudioWav);
            }
            choice.title = "Open file for playing";
            choice.filter =
                player_.audioType() == recording::kAudioMp2 ? "mp2 (*.mp2)" : "Wave (*.wav)";
            choice.folder = session_.playing().folder;
            if (auto path = Ask(choice))
                LoadFile(*path);
            else
                NoFileLoaded();
            return;
        }
        default:
            return;
    }
}

// A chosen file whose extension is neither "wav" nor "tpr" loads nothing, while the playing side
// stays cleared.
void RecordingControl::ChooseToPlay() {
    session_.ClearPlaying();
    {
        const auto hold = audio_.HoldHandlers();
        player_.SetAudioType(recording::kAudioWav);
    }
    platform::FileChoice choice;
    choice.title = "Play";
    choice.filter = "Wave and projects (*.wav *.tpr)";
    choice.folder = session_.playing().folder;
    auto path = Ask(choice);
    if (!path) {
        NoFileLoaded();
        return;
    }
    const std::string ext = Extension(*path);
    if (ext == "wav")
        LoadFile(*path);
    else if (ext == "tpr")
        OpenProjectForPlaying(*path);
}

// True only when the file or project loads and PlaySwitch(true) succeeds.
bool RecordingControl::PlayPath(const std::string& path) {
    PausePlayForChange();
    const std::string ext = Extension(path);
    bool loaded = false;
    if (ext == "tpr") {
        loaded = OpenProjectForPlaying(path);
    } else {
        session_.ClearPlaying();
        {
            const auto hold = audio_.HoldHandlers();
            player_.SetAudioType(ext == "mp2" ? recording::kAudioMp2 : recording::kAudioWav);
        }
        loaded = LoadFile(path);
    }
    return loaded && PlaySwitch(true);
}

// Off always returns true and logs only when something played. On needs an open file, an engine
// and running capture; play then starts from position 0 after kPlayPreroll (3) buffers, and
// playing is switched on last, after format, position and preroll are set.
bool RecordingControl::PlaySwitch(bool on) {
    if (!on) {
        if (PausePlayForChange())
            Log("play off");
        return true;
    }
    if (!PlayerOpen()) {
        Log("play: no file loaded");
        return false;
    }
    // The capture drives the play; the format is the one of this start.
    if (!ctx_.features.audio->IsCapturing())
        ctx_.features.audio->StartCapture();
    if (!audio_.engine() || !ctx_.features.audio->IsCapturing()) {
        Log("play: audio does not run");
        return false;
    }
    const auto hold = audio_.HoldHandlers();
    player_.SetFormat(CurrentPlayerFormat());
    player_.StartPlay(0);
    audio_.engine()->StartFilePlayout(kPlayPreroll);
    player_.SetPlaying(true);
    LogText("play " + playName_);
    return true;
}

// The found position is not used here; success only tells the monitor that the recorder is late.
bool RecordingControl::DelayedPlay(int delayMinutes) {
    uint64_t position = 0;
    if (!recording::DelayedPlayPosition(ring_, delayMinutes, FileTimeNow(), &position))
        return false;
    ctx_.features.monitor->RecorderLate();
    return true;
}

// The flag is cleared first so the next chunk can post again; once a position is found, later
// chunks do not search.
void RecordingControl::FifoAdvanced() {
    fifoPosted_.store(false);
    if (delayMinutes_ > 0 && !delayFound_)
        delayFound_ = DelayedPlay(delayMinutes_);
}

// Each sample's top 16 bits give its level: 0x40000000 gives 16384. In stereo, odd indexes are the
// right channel; mono copies the left peak. The left index goes in the high 16 bits of wParam and
// the right index in the low 16 bits.
void RecordingControl::PostLevels(const int32_t* block, int count, int channels) {
    int peak[2] = {0, 0};
    for (int i = 0; i < count; ++i) {
        const int c = channels == 2 ? (i & 1) : 0;
        peak[c] = std::max(peak[c], std::abs(block[i] >> 16));
    }
    if (channels != 2)
        peak[1] = peak[0];
    const uintptr_t levels =
        (static_cast<uintptr_t>(audio::LevelIndex(peak[0])) << 16) | audio::LevelIndex(peak[1]);
    ctx_.loop.Post(audio::kMsgLevels, levels, 0);
}

// The retry timer is armed after the switch if a write is still pending.
bool RecordingControl::RecordSwitch(bool on) {
    // Takes the project file still lacks are tried again before the next one starts or stops.
    session_.SavePending();
    const bool ok = audio_.RecordSwitch(on);
    Log("record %s", on ? (ok ? "on" : "on refused") : "off");
    RetryProjectSave();
    return ok;
}

// The timer is set only on the loop's thread; from any other thread the retry waits until
// RecordSwitch calls RetryProjectSave.
void RecordingControl::ProjectNotSaved(const std::string& text) {
    // The window's notice is safe from any thread; without a window it goes to stderr.
    if (ctx_.window) {
        LogText(text);
        ctx_.window->TextNotice(text);
    } else {
        ShowBox(text, "Recording", NoticeIcon::kInformation);
    }
    if (std::this_thread::get_id() == loopThread_)
        RetryProjectSave();
}

// Nothing happens when no write is pending or the timer already exists. The timer fires every
// 30000 ms and kills itself once SavePending reports success.
void RecordingControl::RetryProjectSave() {
    if (!session_.savePending() || ctx_.loop.HasTimer(kTimerProjectSave))
        return;
    ctx_.loop.SetTimer(kTimerProjectSave, kProjectSaveRetryMs, [this](uint32_t id) {
        if (session_.SavePending())
            ctx_.loop.KillTimer(id);
    });
}

bool RecordingControl::PlayerOpen() const {
    const auto hold = audio_.HoldHandlers();
    return player_.IsOpen();
}

// With a record request on, 75 recorded seconds show as "rec <take> 1:15", followed by "
// (waiting)" while the recorder is not saving yet.
std::string RecordingControl::StatusText() const {
    const auto hold = audio_.HoldHandlers();
    const recording::Recorder& r = audio_.recorder();
    std::string text;
    if (!r.recordRequest()) {
        text = "rec off";
    } else {
        const int seconds = r.RecordedSeconds();
        text = Format("rec %s %d:%02d%s", r.naming().TakeName().c_str(), seconds / 60, seconds % 60,
                      r.saving() ? "" : " (waiting)");
    }
    if (player_.playing())
        text += " | play " + playName_;
    return text;
}

}  // namespace tavo
