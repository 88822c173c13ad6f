/*
 * Turns a loaded Settings record, its station table and an optional RunState into one
 * nlohmann::json object whose keys are the record's field names, then into indented text.
 * SettingsToJson copies the top-level fields one by one and builds arrays for equalizer bands,
 * equalizer profiles and stations through small helpers. Passwords go through Secret, which masks
 * them unless showSecrets is set. Because nlohmann::json keeps object keys in a sorted map, the
 * printed keys come out in alphabetical order, not in the order they are assigned.
 * SettingsJsonText is the only step that produces text.
 */
#include "tavoctl/settings_json.h"

#include <algorithm>

namespace tavo {
namespace {

using nlohmann::json;

// An empty password stays empty, so the output still tells an unset password from a set one; any
// set value becomes eight asterisks, which hides its length too.
std::string Secret(const std::string& value, bool showSecrets) {
    return value.empty() || showSecrets ? value : std::string("********");
}

// One object per band, in the set's order, each with frequency, gain, quality and on; used both
// for the active bands and for each profile's bands.
json BandsToJson(const EqBandSet& bands) {
    json out = json::array();
    for (const EqBand& b : bands) {
        out.push_back(
            {{"frequency", b.frequency}, {"gain", b.gain}, {"quality", b.quality}, {"on", b.on}});
    }
    return out;
}

// A chooser window's placement as left, top, width and height.
json RectToJson(const ChooserRect& r) {
    return {{"left", r.left}, {"top", r.top}, {"width", r.width}, {"height", r.height}};
}

// Each field of the time is copied as a separate number, with no conversion to a date string.
json StationTimeToJson(const StationTime& t) {
    return {{"year", t.year},           {"month", t.month},
            {"dayOfWeek", t.dayOfWeek}, {"day", t.day},
            {"hour", t.hour},           {"minute", t.minute},
            {"second", t.second},       {"milliseconds", t.milliseconds}};
}

// One station entry: only Password goes through Secret, every other field is copied as it is, and
// LastUsed becomes a nested object.
json StationToJson(const Station& st, bool showSecrets) {
    return {
        {"Name", st.Name},
        {"Server", st.Server},
        {"Failover", st.Failover},
        {"User", st.User},
        {"Password", Secret(st.Password, showSecrets)},
        {"Mount", st.Mount},
        {"Description", st.Description},
        {"StunServer", st.StunServer},
        {"Protocol", st.Protocol},
        {"UseGlobalRtp", st.UseGlobalRtp},
        {"Upload64Max", st.Upload64Max},
        {"SendPassword", st.SendPassword},
        {"FilterOnPassword", st.FilterOnPassword},
        {"Jitter10ms", st.Jitter10ms},
        {"Compatibility", st.Compatibility},
        {"RequestMode", st.RequestMode},
        {"RequestBitrateIndex", st.RequestBitrateIndex},
        {"BitrateIndex", st.BitrateIndex},
        {"Codec", st.Codec},
        {"Channels", st.Channels},
        {"LastUsed", StationTimeToJson(st.LastUsed)},
        {"Qos", st.Qos},
        {"FlowControl", st.FlowControl},
        {"ExtraDelayMs", st.ExtraDelayMs},
        {"Ttl", st.Ttl},
        {"SampleRate", st.SampleRate},
        {"RtpPort", st.RtpPort},
    };
}

// The run state is printed without masking; its three chooser rectangles become nested objects.
json RunStateToJson(const RunState& r) {
    return {
        {"DeviceInputGain", r.DeviceInputGain},
        {"DeviceOutputVolume", r.DeviceOutputVolume},
        {"DigitalGain", r.DigitalGain},
        {"OutputVolume", r.OutputVolume},
        {"CurrentFile", r.CurrentFile},
        {"StatusWindowOpen", r.StatusWindowOpen},
        {"StationChooserRect", RectToJson(r.StationChooserRect)},
        {"StationChooserFlags", r.StationChooserFlags},
        {"ClipChooserRect", RectToJson(r.ClipChooserRect)},
        {"PublicAddress", r.PublicAddress},
        {"AudioIoChooserRect", RectToJson(r.AudioIoChooserRect)},
        {"LastRecordBaseName", r.LastRecordBaseName},
    };
}

}  // namespace

// Builds the object field by field; version is the number the caller passes and is not read from
// s.
json SettingsToJson(const Settings& s, int version, const RunState* runState, bool showSecrets) {
    json j;
    j["Version"] = version;
    j["Server"] = s.Server;
    j["User"] = s.User;
    // Password and SipPassword are the only top-level fields that are masked.
    j["Password"] = Secret(s.Password, showSecrets);
    j["Mount"] = s.Mount;
    j["Description"] = s.Description;
    j["Failover"] = s.Failover;
    j["Protocol"] = s.Protocol;
    j["iEncoder"] = s.iEncoder;
    j["BitrateIndex"] = s.BitrateIndex;
    j["iChannels"] = s.iChannels;
    j["Jitter10ms"] = s.Jitter10ms;
    j["Upload64Max"] = s.Upload64Max;
    j["SendPassword"] = s.SendPassword;
    j["FilterOnPassword"] = s.FilterOnPassword;
    j["iCompatibility"] = s.iCompatibility;
    j["RequestMode"] = s.RequestMode;
    j["RequestBitrateIndex"] = s.RequestBitrateIndex;
    j["Qos"] = s.Qos;
    j["FlowControl"] = s.FlowControl;
    j["Ttl"] = s.Ttl;
    j["RtpPort"] = s.RtpPort;
    // StationCount is printed as stored, even when it disagrees with the number of entries under
    // Stations.
    j["StationCount"] = s.StationCount;
    j["SelectedStation"] = s.SelectedStation;
    j["SipUser"] = s.SipUser;
    j["SipPassword"] = Secret(s.SipPassword, showSecrets);
    j["SipServer"] = s.SipServer;
    j["PlayFileOnAutoAnswer"] = s.PlayFileOnAutoAnswer;
    j["StationFileUrl"] = s.StationFileUrl;
    j["NetInterface"] = s.NetInterface;
    j["ServerTimeoutSec"] = s.ServerTimeoutSec;
    j["InputDevice"] = s.InputDevice;
    j["OutputDevice"] = s.OutputDevice;
    j["InputDeviceName"] = s.InputDeviceName;
    j["OutputDeviceName"] = s.OutputDeviceName;
    j["iUseASIO"] = s.iUseASIO;
    j["AsioDriverName"] = s.AsioDriverName;
    j["AllowAudioIoChange"] = s.AllowAudioIoChange;
    j["SampleRateIndex"] = s.SampleRateIndex;
    j["AudioBufferMs"] = s.AudioBufferMs;
    j["ForceMonoOutput"] = s.ForceMonoOutput;
    j["MinimizeCrossTalk"] = s.MinimizeCrossTalk;
    j["MeasuredInputRate"] = s.MeasuredInputRate;
    j["MeasuredOutputRate"] = s.MeasuredOutputRate;
    j["CompensateInput"] = s.CompensateInput;
    j["CompensateOutput"] = s.CompensateOutput;
    j["Legacy48k"] = s.Legacy48k;
    // EqBands holds the active band set; each profile below carries its own bands, enabled flag,
    // name and overall gain.
    j["EqBands"] = BandsToJson(s.EqBands);
    j["EqEnabled"] = s.EqEnabled;
    j["OverallGain"] = s.OverallGain;
    json profiles = json::array();
    for (const EqProfile& p : s.EqProfiles) {
        profiles.push_back({{"bands", BandsToJson(p.bands)},
                            {"enabled", p.enabled},
                            {"name", p.name},
                            {"overallGain", p.overallGain}});
    }
    j["EqProfiles"] = profiles;
    j["SelectedEqProfile"] = s.SelectedEqProfile;
    j["AllowEqProfileSelection"] = s.AllowEqProfileSelection;
    j["DigitalGainKnob"] = s.DigitalGainKnob;
    j["OutputVolumeKnob"] = s.OutputVolumeKnob;
    j["ButtonGuard"] = s.ButtonGuard;
    j["ShowMaxRecordTime"] = s.ShowMaxRecordTime;
    j["ShowBattery"] = s.ShowBattery;
    j["ShowStatus"] = s.ShowStatus;
    j["HideMenuBar"] = s.HideMenuBar;
    j["ProfileAsTitle"] = s.ProfileAsTitle;
    j["ServerView"] = s.ServerView;
    j["ServerViewFolder"] = s.ServerViewFolder;
    j["GoLiveAtStart"] = s.GoLiveAtStart;
    j["AllowMultipleInstances"] = s.AllowMultipleInstances;
    j["LogLevel"] = s.LogLevel;
    j["RecordBaseName"] = s.RecordBaseName;
    j["RecordFormat"] = s.RecordFormat;
    j["ProjectMode"] = s.ProjectMode;
    j["FadeType"] = s.FadeType;
    j["MicFadeInMs"] = s.MicFadeInMs;
    j["MicFadeOutMs"] = s.MicFadeOutMs;
    j["TemplateText"] = s.TemplateText;
    j["UseTemplateText"] = s.UseTemplateText;
    j["RecordExtension"] = s.RecordExtension;
    j["SpdifCardMode"] = s.SpdifCardMode;
    j["NoAudioLevel"] = s.NoAudioLevel;
    j["NoAudioPeriodSec"] = s.NoAudioPeriodSec;
    j["RestoredPeriodSec"] = s.RestoredPeriodSec;
    j["FastRepeatSec"] = s.FastRepeatSec;
    j["FastRepeatCount"] = s.FastRepeatCount;
    j["SlowRepeatMin"] = s.SlowRepeatMin;
    j["FifoOn"] = s.FifoOn;
    j["FifoRepeatHours"] = s.FifoRepeatHours;
    j["FifoDelayMin"] = s.FifoDelayMin;
    j["ComPort"] = s.ComPort;
    j["ComBaudRate"] = s.ComBaudRate;
    j["ComStopBits"] = s.ComStopBits;
    j["ComParity"] = s.ComParity;
    j["ComDataBits"] = s.ComDataBits;

    json stations = json::array();
    // Only the first StationCount entries are shown, bounded by 0 and kMaxStations and by the size
    // of Stations. Example: StationCount -1 gives no stations, and StationCount 5 with 3 entries
    // in Stations gives 3, so indexing never runs past the vector.
    int count = std::clamp<int32_t>(s.StationCount, 0, kMaxStations);
    count = std::min<int>(count, static_cast<int>(s.Stations.size()));
    for (int i = 0; i < count; ++i) {
        stations.push_back(StationToJson(s.Stations[static_cast<size_t>(i)], showSecrets));
    }
    j["Stations"] = stations;
    // Without a run state the RunState key is left out entirely rather than set to null.
    if (runState)
        j["RunState"] = RunStateToJson(*runState);
    return j;
}

std::string SettingsJsonText(const Settings& s, int version, const RunState* runState,
                             bool showSecrets) {
    // Indents by 2 spaces. ensure_ascii false keeps non-ASCII text as UTF-8, and
    // error_handler_t::replace puts U+FFFD in place of invalid bytes, where the default handler
    // would throw.
    return SettingsToJson(s, version, runState, showSecrets)
        .dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tavo
