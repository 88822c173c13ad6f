/*
 * Applies one station of the settings list to the live settings and the active state: RTP values,
 * connection, delays, SIP account, send format and capture channels, then status, window title and
 * streaming. PrepareLoadedSettingsFirst records the loaded global RTP values and send format once,
 * so a later station marked to use the global values gets those recorded ones and not whatever an
 * earlier station left behind. PrepareLoadedSettingsSecond finishes the set-up after loading and
 * applies the selected station through ApplyStation.
 */
#include "app/station_apply.h"

#include "core/file_stream.h"
#include "core/log.h"
#include "core/settings_file.h"
#include "core/station_kind.h"
#include "core/text.h"
#include "stations/station_settings.h"

namespace tavo {
namespace {

constexpr char kDefaultUser[] = "Default user";

// With UseGlobalRtp the values come from the set recorded by PrepareLoadedSettingsFirst; otherwise
// from the station itself.
void ApplyRtpValues(AppContext& ctx, const Station& st) {
    Settings& s = ctx.settings;
    if (st.UseGlobalRtp) {
        const GlobalRtpSet& g = ctx.active.globalRtp;
        s.Upload64Max = g.Upload64Max;
        s.SendPassword = g.SendPassword;
        s.FilterOnPassword = g.FilterOnPassword;
        s.iCompatibility = g.iCompatibility;
        s.RequestMode = g.RequestMode;
        s.RequestBitrateIndex = g.RequestBitrateIndex;
        s.Jitter10ms = g.Jitter10ms;
        s.Qos = g.Qos;
        s.FlowControl = g.FlowControl;
        s.Ttl = g.Ttl;
    } else {
        s.Upload64Max = st.Upload64Max;
        s.SendPassword = st.SendPassword;
        s.FilterOnPassword = st.FilterOnPassword;
        s.iCompatibility = st.Compatibility;
        s.RequestMode = st.RequestMode;
        s.RequestBitrateIndex = st.RequestBitrateIndex;
        s.Jitter10ms = st.Jitter10ms;
        s.Qos = st.Qos;
        s.FlowControl = st.FlowControl;
        s.Ttl = st.Ttl;
    }
    Log("iCompatibility=%d", s.iCompatibility);
}

// Reads s.Server and s.User after ApplyStation has copied the station's connection into the
// settings.
void ApplySipAccount(AppContext& ctx, const Station& st) {
    const Settings& s = ctx.settings;
    ActiveState& a = ctx.active;
    // The account is reset first, so the registrar stays empty unless the global SIP account is
    // used.
    a.sip = SipAccount{};
    a.sip.server = s.Server;
    a.sip.stunServer = a.stunServer;
    a.sip.netInterface = s.NetInterface;
    // A station whose user is exactly "Default user" takes the global SIP user, password and
    // registrar.
    if (s.User == kDefaultUser) {
        a.sip.user = s.SipUser;
        a.sip.password = s.SipPassword;
        a.sip.registrar = s.SipServer;
    } else {
        a.sip.user = st.User;
        a.sip.password = st.Password;
    }
    a.sip.localRtpPort = st.UseGlobalRtp ? s.RtpPort : st.RtpPort;
    // "autoanswer" must match whole, "waitforcall" only as a prefix; both only set flags that
    // ApplyStation cleared beforehand.
    if (EqualsNoCase(s.Server, "autoanswer"))
        a.autoAnswer = true;
    if (StartsWithNoCase(s.Server, "waitforcall"))
        a.waitForCall = true;
}

void ApplySendFormat(AppContext& ctx, const Station& st) {
    Settings& s = ctx.settings;
    uint8_t coded = static_cast<uint8_t>(st.Channels & 3);
    // When bitrate index, codec and the low two bits of the channels already match, nothing is
    // recomputed and captureStereo keeps its value.
    if (st.BitrateIndex == s.BitrateIndex && st.Codec == s.iEncoder && coded == s.iChannels)
        return;
    ctx.active.captureStereo = false;
    // Codec values of 128 and above take the global format recorded at load; 254 also asks for
    // stereo capture.
    if (st.Codec >= 128) {
        s.iEncoder = ctx.active.globalFormat.iEncoder;
        s.BitrateIndex = ctx.active.globalFormat.BitrateIndex;
        s.iChannels = ctx.active.globalFormat.iChannels;
        ctx.active.captureStereo = st.Codec == 254;
    } else {
        s.iEncoder = st.Codec;
        s.BitrateIndex = st.BitrateIndex;
        s.iChannels = coded;
    }
    // The bitrate is computed before the encoder is set up.
    ctx.features.codecs->ComputeBitrate();
    ctx.features.codecs->SetupEncoder();
}

// A channel mode the table does not know gives mono sending and mono capture; a stereo capture
// request then overrides the capture to 2 channels from both inputs.
void ApplyCaptureChannels(AppContext& ctx, const Station& st) {
    ActiveState& a = ctx.active;
    int capture = 1;
    InputSelection selection = a.inputSelection;
    if (ChannelModeCapture(st.Channels, capture, selection)) {
        a.waveInChannels = capture;
        a.inputSelection = selection;
    } else {
        ctx.settings.iChannels = 1;
        a.waveInChannels = 1;
    }
    if (a.captureStereo) {
        a.waveInChannels = 2;
        a.inputSelection = InputSelection::kBoth;
    }
    Log("WaveInChannels=%d,mode=%d,iChannels=%d", a.waveInChannels,
        static_cast<int>(a.inputSelection), ctx.settings.iChannels);
}

}  // namespace

// Looks the channel mode up in kModes, e.g. 13 gives 2 capture channels and InputSelection::kSum;
// on false both outputs are left untouched.
bool ChannelModeCapture(int channels, int& captureChannels, InputSelection& selection) {
    struct Mode {
        int value;
        int capture;
        InputSelection selection;
    };
    static constexpr Mode kModes[] = {
        {1, 1, InputSelection::kBoth},   {2, 2, InputSelection::kBoth},
        {5, 2, InputSelection::kLeft},   {9, 2, InputSelection::kRight},
        {13, 2, InputSelection::kSum},   {18, 2, InputSelection::kLeft},
        {22, 2, InputSelection::kRight},
    };
    for (const Mode& m : kModes) {
        if (m.value == channels) {
            captureChannels = m.capture;
            selection = m.selection;
            return true;
        }
    }
    return false;
}

// Example: with ProfileAsTitle set and a station named "Studio A", the title is "Studio A - Tavo
// Studio", or just "Studio A" in server view; without ProfileAsTitle it is the configuration name.
std::string StationTitle(const Settings& s, const Station& station, const std::string& configName) {
    if (!s.ProfileAsTitle)
        return configName;
    if (station.Name.empty())
        return "Tavo Studio";
    return s.ServerView ? station.Name : station.Name + " - Tavo Studio";
}

void PrepareLoadedSettingsFirst(AppContext& ctx) {
    Settings& s = ctx.settings;
    ActiveState& a = ctx.active;
    // Recorded before any station is applied, so these are the values the settings file itself
    // holds.
    a.globalRtp = GlobalRtpSet{s.Upload64Max,      s.SendPassword,
                               s.FilterOnPassword, s.iCompatibility,
                               s.RequestMode,      s.RequestBitrateIndex,
                               s.Jitter10ms,       s.Qos,
                               s.FlowControl,      s.Ttl};
    // Counted before the station list file appends its stations.
    a.stationsFromSettingsFile = s.StationCount;
    ctx.features.stationList->AppendStationListFile(s, ctx.paths.stationListFile);
    if (s.ServerView) {
        s.RecordFormat = 0;
        s.HideMenuBar = 1;
        s.DigitalGainKnob = 0;
        s.OutputVolumeKnob = 0;
    }
    if (s.iUseASIO != 0)
        s.ForceMonoOutput = 2;
    a.globalFormat = GlobalFormat{s.iEncoder, s.BitrateIndex, s.iChannels};
    // A SampleRateIndex other than 0 or 1 leaves the sample rates unchanged.
    if (s.SampleRateIndex == 0) {
        a.inputSampleRate = a.outputSampleRate = 44100;
    } else if (s.SampleRateIndex == 1) {
        a.inputSampleRate = a.outputSampleRate = 48000;
    }
}

// Must run after the codecs, monitor, recording and audio features exist; it finishes by applying
// the selected station when there is any.
void PrepareLoadedSettingsSecond(AppContext& ctx) {
    Settings& s = ctx.settings;
    ActiveState& a = ctx.active;
    Features& f = ctx.features;
    a.waveInputDevice = s.InputDevice;
    a.waveOutputDevice = s.OutputDevice;
    f.codecs->SetupEncoder();
    f.monitor->UpdateStatusAndFailover();

    LoadRunState(s, ctx.runState, ctx.paths.runStateFile);
    // Only a project file that is there: a name not yet recorded to (the set-up's "default")
    // is no error, and a box here would stand before the window and its control socket exist.
    if (RegularFileExists(s.RecordBaseName))
        f.recording->OpenProject(s.RecordBaseName);
    a.outputChannels = s.MinimizeCrossTalk ? 2 : s.ForceMonoOutput;
    if (s.DigitalGainKnob)
        f.audio->ApplyDigitalGain(0);
    if (s.OutputVolumeKnob)
        f.audio->ApplyOutputVolume(0);

    // Profiles are searched in order and the search stops at the first unnamed one; the equaliser
    // is switched off only when every profile has a name and none matches the selection.
    bool allNamed = true;
    bool matched = false;
    for (const EqProfile& p : s.EqProfiles) {
        if (p.name.empty()) {
            allNamed = false;
            break;
        }
        if (p.name == s.SelectedEqProfile) {
            s.EqBands = p.bands;
            s.EqEnabled = p.enabled;
            s.OverallGain = p.overallGain;
            matched = true;
            break;
        }
    }
    if (allNamed && !matched)
        s.EqEnabled = 0;
    f.codecs->ComputeEqualiserCoefficients();

    // An unnamed station gets its server in quotes as its name, or "no server setup" when the
    // server is empty too.
    for (int i = 0; i < s.StationCount && i < kMaxStations; ++i) {
        Station& st = s.Stations[static_cast<size_t>(i)];
        if (st.Name.empty())
            st.Name = st.Server.empty() ? "no server setup" : "\"" + st.Server + "\"";
    }
    // An out-of-range selection falls back to the first station.
    if (s.SelectedStation >= s.StationCount || s.SelectedStation < 0)
        s.SelectedStation = 0;
    if (s.StationCount > 0)
        ApplyStation(ctx, s.SelectedStation);
}

void ApplyStation(AppContext& ctx, int index) {
    Settings& s = ctx.settings;
    ActiveState& a = ctx.active;
    // Out-of-range indexes are ignored without a log line.
    if (s.StationCount <= 0 || index < 0 || index >= s.StationCount || index >= kMaxStations)
        return;
    Log("setting profile:%d", index);
    Station& st = s.Stations[static_cast<size_t>(index)];
    // For codecs 7, 8 and 9 the stored station is changed to mono before it is applied.
    if (st.Codec == 7 || st.Codec == 8 || st.Codec == 9)
        st.Channels = 1;

    ApplyRtpValues(ctx, st);
    // A station sample rate of 0 means 48000.
    a.sampleRate = st.SampleRate == 0 ? 48000 : st.SampleRate;

    stations::CopyStationConnection(st, s);
    a.stunServer = st.StunServer;

    a.inputDelayMs = 0;
    a.outputDelayMs = 0;
    // The extra delay goes to the output for kinds that delay playout and to the input for all
    // others; the unused side stays 0.
    if (DelaysPlayout(st.Protocol))
        a.outputDelayMs = st.ExtraDelayMs;
    else
        a.inputDelayMs = st.ExtraDelayMs;
    // Only the multicast receiver (its primary is watched for) and an SRT link have a backup.
    if (!HasBackupServer(st.Protocol))
        s.Failover.clear();

    // Cleared for every station, so only a SIP station's server keywords can set them again.
    a.autoAnswer = false;
    a.waitForCall = false;
    if (IsSipKind(st.Protocol))
        ApplySipAccount(ctx, st);

    // The send format is applied before the capture channels, as captureStereo set there decides
    // the capture.
    ApplySendFormat(ctx, st);
    ApplyCaptureChannels(ctx, st);

    ctx.features.monitor->UpdateStatusAndFailover();
    // Example: 2 channels at 48000 Hz give 2 × 48000 × 4 = 384000 bytes a second.
    a.playBytesPerSecond = s.iChannels * a.outputSampleRate * 4;
    ctx.features.monitor->SendExternalStatus(-1);

    a.windowTitle = StationTitle(s, st, ctx.paths.configName);
    // The event name first: the window draws it again with the title.
    a.eventName = HasStreamTitle(st.Protocol) ? std::string("Name this live event.") : st.Name;
    ctx.features.screens->SetTitle(a.windowTitle);
    ctx.features.streaming->StationChanged();
}

}  // namespace tavo
