/*
 * Reads and writes the binary settings file and the run-state file. ExchangeSettings is one
 * template walk, instantiated with EntryReader or EntryWriter, so an entry's place in the file
 * depends only on the version gates. When reading older versions, it also fills per-station fields
 * from the global ones. The run-state file is read and written by two separate, hand-matched
 * sequences. LoadRunState overwrites values of the settings record and matches stations by server,
 * so it needs the settings already loaded. Both savers open with OpenAtomicReplace and mode 0600,
 * and return false when a write or the close failed.
 */
#include "core/settings_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "core/file_stream.h"
#include "core/log.h"
#include "core/notice.h"
#include "core/station_kind.h"
#include "core/text.h"

namespace tavo {
namespace {

constexpr char kSettingsMagic[4] = {'T', 'S', 'U', 'P'};
constexpr char kRunStateMagic[4] = {'T', 'S', 'U', 'S'};
// Owner read and write only; the settings record holds the station and SIP passwords.
constexpr mode_t kPrivateFileMode = 0600;

// The settings file is read and written by one walk over its entries, so that the writer and
// the reader can not drift apart. The reader adds the conversions for older versions.
class EntryReader {
  public:
    // Lets ExchangeSettings choose its read-only conversion steps at compile time with if
    // constexpr.
    static constexpr bool kReading = true;
    explicit EntryReader(JStream& s) : s_(s) {}
    template <class T>
    void Val(T& v) {
        // The member's own size is the field width in the file, e.g. one byte for uint8_t and four
        // for int32_t. The assert keeps floats and structs out of the layout.
        static_assert(std::is_integral_v<T>);
        s_.Read(&v, sizeof v);
    }
    void Text(std::string& t) { s_.ReadWideText(t); }
    template <size_t N>
    void Bytes(std::array<uint8_t, N>& a) {
        s_.Read(a.data(), N);
    }

  private:
    JStream& s_;
};

class EntryWriter {
  public:
    static constexpr bool kReading = false;
    explicit EntryWriter(JStream& s) : s_(s) {}
    template <class T>
    void Val(const T& v) {
        static_assert(std::is_integral_v<T>);
        s_.Write(&v, sizeof v);
    }
    void Text(const std::string& t) { s_.WriteWideText(t); }
    template <size_t N>
    void Bytes(const std::array<uint8_t, N>& a) {
        s_.Write(a.data(), N);
    }

  private:
    JStream& s_;
};

// Example: StationCount 1200 gives 1000 and -3 gives 0. The result never exceeds Stations.size(),
// so it can index the table.
int UsableStationCount(const Settings& s) {
    int n = std::clamp<int32_t>(s.StationCount, 0, kMaxStations);
    return std::min<int>(n, static_cast<int>(s.Stations.size()));
}

template <class Io, class Bands>
void ExchangeBands(Io& io, Bands& bands) {
    for (auto& b : bands) {
        io.Val(b.frequency);
        io.Val(b.gain);
        io.Val(b.quality);
        io.Val(b.on);
    }
}

// Returns false when the reader met a station count it can not hold.
template <class Io, class S>
bool ExchangeSettings(Io& io, S& s, int version) {
    constexpr bool kRead = Io::kReading;
    auto& rv = s.reserved;
    // When reading a file older than version 33, there is no station table. The default-filling
    // branches below then run over the count that s held on entry. From version 33 on, n is
    // replaced by the count read from the file.
    int n = UsableStationCount(s);
    auto eachStation = [&](auto fn) {
        for (int i = 0; i < n; ++i) fn(s.Stations[static_cast<size_t>(i)]);
    };

    io.Val(rv.entry1);
    io.Val(rv.entry2);
    for (auto& t : rv.entry3) io.Text(t);
    io.Val(rv.entry4);
    if constexpr (kRead) {
        // Profile 1 starts as the active equaliser, so a file without profiles still has it.
        s.EqProfiles[0].bands = s.EqBands;
        s.EqProfiles[0].enabled = s.EqEnabled;
        s.EqProfiles[0].name = s.SelectedEqProfile;
        for (size_t p = 1; p < s.EqProfiles.size(); ++p) s.EqProfiles[p].enabled = 0;
    }
    if (version >= 1)
        io.Bytes(rv.entry5);
    if (version >= 2) {
        io.Val(rv.recordAsWave);
        if constexpr (kRead) {
            // Only version 2 needs this: version 3 and later store the extension text itself.
            if (version == 2)
                s.RecordExtension = rv.recordAsWave ? "wav" : "mp2";
        }
    }
    if (version >= 3)
        io.Text(s.RecordExtension);
    if (version >= 4) {
        io.Bytes(rv.entry8);
        io.Val(s.ProjectMode);
        io.Val(s.BitrateIndex);
    }
    if (version >= 5)
        io.Val(rv.entry11);
    if (version >= 6)
        io.Text(rv.entry12);
    if (version >= 7)
        io.Val(s.SpdifCardMode);
    if (version >= 8)
        io.Text(s.RecordBaseName);
    if (version >= 9)
        io.Text(rv.entry15);
    if (version >= 10) {
        io.Val(rv.entry16Value);
        for (auto& t : rv.entry16Texts) io.Text(t);
    }
    if (version >= 11) {
        for (auto& e : rv.entry17) {
            io.Text(e.text1);
            io.Val(e.value);
            io.Text(e.text2);
            io.Text(e.text3);
        }
    }
    if (version >= 12) {
        for (auto& t : rv.entry18Texts) {
            io.Text(t);
            // The writer stores the same shared text after each of the five texts; on reading, the
            // fifth copy is the one kept.
            io.Text(rv.entry18Shared);
        }
    }
    if (version >= 13) {
        io.Val(s.ShowMaxRecordTime);
        io.Val(s.ShowBattery);
    }
    if (version >= 15)
        io.Val(rv.entry20);
    if (version >= 16) {
        ExchangeBands(io, s.EqBands);
        io.Val(s.EqEnabled);
    }
    if (version >= 17)
        io.Bytes(rv.entry22);
    if (version >= 18)
        io.Text(rv.entry23);
    if (version >= 19)
        io.Val(rv.entry24);
    if (version >= 20) {
        io.Text(s.Server);
        io.Text(s.User);
        io.Text(s.Password);
        io.Val(rv.entry25);
        io.Val(s.Protocol);
    }
    if (version >= 21)
        io.Text(s.Mount);
    if (version >= 22)
        io.Text(s.Description);
    if (version >= 23)
        io.Text(s.TemplateText);
    if (version >= 24)
        io.Val(s.UseTemplateText);
    if (version >= 25)
        io.Val(s.Legacy48k);
    if (version >= 26) {
        io.Val(s.MeasuredInputRate);
        io.Val(s.CompensateInput);
    }
    if (version >= 27)
        io.Val(s.iEncoder);
    if (version >= 28) {
        io.Val(s.Jitter10ms);
        io.Val(s.Upload64Max);
    }
    if (version >= 29)
        io.Val(s.InputDevice);
    if (version >= 30)
        io.Val(s.AllowMultipleInstances);
    if (version >= 31)
        io.Val(s.OutputDevice);
    if (version >= 32)
        io.Val(s.MinimizeCrossTalk);
    if (version >= 33) {
        if constexpr (kRead) {
            // On a damaged count, nothing after it is read, so every later field keeps the value
            // it had before the call.
            io.Val(s.StationCount);
            if (s.StationCount < 0 || s.StationCount > kMaxStations) {
                // A damaged count: nothing past it can be trusted.
                s.StationCount = 0;
                return false;
            }
            n = UsableStationCount(s);
        } else {
            // The clamped count is written, so the table that follows always has exactly the
            // number of entries the file claims.
            int32_t count = n;
            io.Val(count);
        }
        eachStation([&](auto& st) {
            io.Text(st.Name);
            io.Text(st.Server);
            io.Text(st.User);
            io.Text(st.Password);
            io.Text(st.Mount);
            io.Text(st.Description);
            io.Val(st.Protocol);
            if constexpr (kRead)
                st.LastUsed = StationTime{};  // kept in the run-state file
        });
    }
    if (version >= 34)
        io.Val(s.SelectedStation);
    if (version >= 35) {
        io.Val(s.RequestMode);
        io.Val(s.RequestBitrateIndex);
    }
    if (version >= 36) {
        io.Val(s.SendPassword);
        io.Val(s.FilterOnPassword);
    }
    if (version >= 37)
        io.Val(s.GoLiveAtStart);
    if (version >= 38)
        io.Val(s.iChannels);
    if (version >= 39) {
        io.Val(s.MeasuredOutputRate);
        io.Val(s.CompensateOutput);
    }
    if (version >= 40)
        io.Val(s.ForceMonoOutput);
    if (version >= 41) {
        for (auto& p : s.EqProfiles) {
            ExchangeBands(io, p.bands);
            io.Val(p.enabled);
            io.Text(p.name);
            io.Val(p.overallGain);
        }
        io.Text(s.SelectedEqProfile);
        io.Val(s.AllowEqProfileSelection);
        io.Val(s.OverallGain);
        io.Val(s.DigitalGainKnob);
    }
    if (version >= 42)
        io.Val(s.ButtonGuard);
    if (version >= 43)
        io.Val(s.iCompatibility);
    // The writer stores the same value in both places; a reader of version 44 or later keeps this
    // second one.
    if (version >= 44)
        io.Val(s.DigitalGainKnob);  // stored twice; this one counts
    if (version >= 45) {
        io.Text(s.InputDeviceName);
        io.Text(s.OutputDeviceName);
    }
    if (version >= 46) {
        eachStation([&](auto& st) {
            io.Val(st.BitrateIndex);
            io.Val(st.Codec);
            io.Val(st.Channels);
        });
    } else if constexpr (kRead) {
        // Older stations had no format of their own: codec 255 means the global one.
        eachStation([&](auto& st) {
            st.BitrateIndex = s.BitrateIndex;
            st.Channels = s.iChannels;
            st.Codec = 255;
        });
    }
    if (version >= 47)
        io.Val(rv.entry52);
    if (version >= 48)
        io.Val(s.RecordFormat);
    if (version >= 49)
        io.Val(s.SampleRateIndex);
    if (version >= 50) {
        io.Val(rv.entry55);
        io.Val(s.ServerTimeoutSec);
    }
    if (version >= 51) {
        io.Val(rv.entry56);
        io.Val(s.MicFadeInMs);
        io.Val(s.MicFadeOutMs);
        io.Val(s.FadeType);
    }
    if (version >= 52)
        io.Val(rv.entry57);
    if (version >= 53)
        io.Val(s.OutputVolumeKnob);
    if (version >= 54)
        io.Val(s.ShowStatus);
    if (version >= 55)
        io.Val(rv.entry60);
    if (version >= 56)
        io.Val(s.iUseASIO);
    if (version >= 57)
        io.Text(s.AsioDriverName);
    if (version >= 58)
        io.Val(rv.entry63);
    if (version >= 59)
        io.Text(s.StationFileUrl);
    if (version >= 60) {
        eachStation([&](auto& st) {
            io.Val(st.UseGlobalRtp);
            io.Val(st.Upload64Max);
            io.Val(st.SendPassword);
            io.Val(st.FilterOnPassword);
            io.Val(st.Jitter10ms);
            io.Val(st.Compatibility);
            io.Val(st.RequestMode);
            io.Val(st.RequestBitrateIndex);
        });
    } else if constexpr (kRead) {
        eachStation([&](auto& st) {
            st.UseGlobalRtp = 1;
            st.Upload64Max = s.Upload64Max;
            st.SendPassword = s.SendPassword;
            st.FilterOnPassword = s.FilterOnPassword;
            st.Jitter10ms = s.Jitter10ms;
            st.Compatibility = s.iCompatibility;
            st.RequestMode = s.RequestMode;
            st.RequestBitrateIndex = s.RequestBitrateIndex;
        });
    }
    if (version >= 61)
        io.Val(s.AudioBufferMs);
    if (version >= 62)
        io.Val(s.HideMenuBar);
    if (version >= 63) {
        io.Val(s.Qos);
        io.Val(s.FlowControl);
        eachStation([&](auto& st) {
            io.Val(st.Qos);
            io.Val(st.FlowControl);
        });
    } else if constexpr (kRead) {
        eachStation([&](auto& st) {
            st.Qos = 0;
            st.FlowControl = 0;
        });
    }
    if (version >= 64)
        io.Val(s.AllowAudioIoChange);
    if (version >= 65)
        io.Val(s.ServerView);
    if (version >= 66) {
        eachStation([&](auto& st) { io.Val(st.ExtraDelayMs); });
    } else if constexpr (kRead) {
        eachStation([&](auto& st) { st.ExtraDelayMs = 0; });
    }
    if (version >= 67) {
        eachStation([&](auto& st) { io.Val(st.Ttl); });
        io.Val(s.Ttl);
    } else if constexpr (kRead) {
        eachStation([&](auto& st) { st.Ttl = 255; });
    }
    // Added in version 75 but stored here, before the failover texts of version 70.
    if (version >= 75) {
        io.Val(s.LogLevel);
        io.Text(s.NetInterface);
    }
    if (version >= 70) {
        io.Text(s.Failover);
        eachStation([&](auto& st) { io.Text(st.Failover); });
    }
    if (version >= 71) {
        io.Val(s.NoAudioLevel);
        io.Val(s.NoAudioPeriodSec);
        io.Val(s.RestoredPeriodSec);
        io.Val(s.FastRepeatSec);
        io.Val(s.FastRepeatCount);
        io.Val(s.SlowRepeatMin);
    }
    if (version >= 73) {
        eachStation([&](auto& st) { io.Val(st.SampleRate); });
    } else if constexpr (kRead) {
        // Legacy48k was read at version 25 but is forced to 1 for files up to version 71. Example:
        // a version 72 file with Legacy48k 0 gives each station 44100, while a version 71 file
        // gives 48000.
        if (version <= 71)
            s.Legacy48k = 1;
        int32_t rate = s.Legacy48k ? 48000 : 44100;
        eachStation([&](auto& st) { st.SampleRate = rate; });
    }
    if (version >= 74) {
        io.Val(s.FifoOn);
        io.Val(s.FifoRepeatHours);
    }
    if (version >= 75)
        io.Val(rv.entry78);
    if (version >= 76) {
        io.Val(s.FifoDelayMin);
        if constexpr (kRead) {
            // Version 76 stored hours.
            if (version == 76)
                s.FifoDelayMin *= 60;
        }
    }
    if (version >= 78) {
        io.Val(s.ComPort);
        io.Val(s.ComBaudRate);
    }
    if (version >= 79) {
        io.Val(s.ComStopBits);
        io.Val(s.ComParity);
        io.Val(s.ComDataBits);
    }
    if (version >= 80)
        io.Bytes(rv.entry82);
    if (version >= 81) {
        io.Val(s.RtpPort);
        eachStation([&](auto& st) { io.Val(st.RtpPort); });
    } else if constexpr (kRead) {
        s.RtpPort = 5004;
        eachStation([&](auto& st) { st.RtpPort = 5004; });
    }
    if (version >= 82) {
        eachStation([&](auto& st) { io.Text(st.StunServer); });
    } else if constexpr (kRead) {
        eachStation([&](auto& st) { st.StunServer.clear(); });
    }
    if (version >= 83) {
        io.Text(s.SipUser);
        io.Text(s.SipPassword);
        io.Text(s.SipServer);
    }
    if (version >= 84)
        io.Val(s.PlayFileOnAutoAnswer);
    if (version >= 85)
        io.Val(s.ProfileAsTitle);
    if (version >= 86)
        io.Text(s.ServerViewFolder);
    return true;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    // Any stat failure counts as missing, including a permission error.
    return ::stat(path.c_str(), &st) == 0;
}

// A file below the program's folder is stored relative to it, so that it is found again when
// the program's medium is mounted somewhere else.
std::string ShortenCurrentFile(const std::string& path, const std::string& programFile) {
    // Example: programFile "/opt/tavo/codec" and path "/opt/tavo/clips/a.mp2" give "clips/a.mp2".
    // The folder keeps its slash, so "/opt/tavo2/x" is not shortened.
    size_t slash = programFile.find_last_of('/');
    if (path.empty() || slash == std::string::npos)
        return path;
    std::string folder = programFile.substr(0, slash + 1);
    if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0)
        return path;
    std::string relative = path.substr(folder.size());
    Log("old dir name: %s", path.c_str());
    Log("New dir name: %s", relative.c_str());
    return relative;
}

void ReadRect(JStream& f, ChooserRect& rect) {
    f.ReadI32(rect.left);
    f.ReadI32(rect.top);
    f.ReadI32(rect.width);
    f.ReadI32(rect.height);
}

void WriteRect(JStream& f, const ChooserRect& rect) {
    f.WriteI32(rect.left);
    f.WriteI32(rect.top);
    f.WriteI32(rect.width);
    f.WriteI32(rect.height);
}

// Same index first, so that two stations with one server keep their own times.
int MatchStation(const Settings& s, int index, const std::string& server) {
    int n = UsableStationCount(s);
    if (index >= 0 && index < n &&
        EqualsNoCase(s.Stations[static_cast<size_t>(index)].Server, server)) {
        return index;
    }
    for (int i = 0; i < n; ++i) {
        if (EqualsNoCase(s.Stations[static_cast<size_t>(i)].Server, server))
            return i;
    }
    return -1;
}

}  // namespace

int LoadSettings(Settings& s, const std::string& settingsFile, int* fileVersion, bool* cutShort) {
    if (cutShort)
        *cutShort = false;
    // Cleared first, so stations past the count read stay empty even when the caller's record held
    // some.
    s.Stations.assign(kMaxStations, Station{});
    struct stat st {};
    // Only a missing file creates defaults. Other stat errors fall through to Open, which then
    // reports kLoadSettingsCannotOpen.
    if (::stat(settingsFile.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        InstallDefaultStations(s, 1, 0);
        s.SelectedStation = 0;
        s.Protocol = Stored(StationKind::Rtp);
        SaveSettings(s, settingsFile);
        if (fileVersion)
            *fileVersion = kSettingsFileVersion;
        return kLoadSettingsOk;
    }
    JStreamFile f;
    if (!f.Open(settingsFile, true))
        return kLoadSettingsCannotOpen;
    char magic[4] = {};
    int32_t version = 0;
    f.Read(magic, sizeof magic);
    f.ReadI32(version);
    // Set before the magic check, so the caller learns the version even of an incompatible file.
    if (fileVersion)
        *fileVersion = version;
    if (std::memcmp(magic, kSettingsMagic, sizeof magic) != 0) {
        ShowBox(Format("Sorry, this setup file is incompatible:\n%s", settingsFile.c_str()),
                "Error", NoticeIcon::kStop);
        return kLoadSettingsIncompatible;
    }
    EntryReader reader(f);
    bool countOk = ExchangeSettings(reader, s, version);
    // True when the walk hit the end of the file.
    if (cutShort)
        *cutShort = f.EndReached();
    // Damaged covers both a bad station count and a stream that could not be read to the end of
    // the walk.
    return countOk && f.CanRead() ? kLoadSettingsOk : kLoadSettingsDamaged;
}

bool SaveSettings(const Settings& s, const std::string& path) {
    JStreamFile f;
    if (!f.OpenAtomicReplace(path, kPrivateFileMode))
        return false;
    f.Write(kSettingsMagic, sizeof kSettingsMagic);
    f.WriteI32(kSettingsFileVersion);
    EntryWriter writer(f);
    ExchangeSettings(writer, s, kSettingsFileVersion);
    // Taken before Close, so both a failed write and a failed close give false.
    bool good = f.Good();
    return f.Close() && good;
}

bool LoadRunState(Settings& s, RunState& r, const std::string& runStateFile) {
    // Example: "vemo2set.dat" is looked for as "vemo2set.sup"; the last four characters are
    // replaced whatever they are. A failed rename leaves the next check to return false.
    if (!FileExists(runStateFile) && runStateFile.size() >= 4) {
        // Older versions kept the run state under a ".sup" name.
        std::string old = runStateFile.substr(0, runStateFile.size() - 4) + ".sup";
        if (FileExists(old))
            std::rename(old.c_str(), runStateFile.c_str());
    }
    if (!FileExists(runStateFile))
        return false;
    JStreamFile f;
    if (!f.Open(runStateFile, true))
        return false;
    char magic[4] = {};
    int32_t version = 0;
    f.Read(magic, sizeof magic);
    f.ReadI32(version);
    if (std::memcmp(magic, kRunStateMagic, sizeof magic) != 0)
        return false;

    if (version >= 1) {
        f.ReadU8(r.DeviceInputGain);
        f.ReadU8(r.DeviceOutputVolume);
    }
    if (version >= 2)
        f.ReadI32(s.SelectedStation);
    if (version >= 3) {
        // The text is always read to keep the stream in step, but it replaces the selection only
        // when AllowEqProfileSelection is set.
        std::string profile = s.SelectedEqProfile;
        f.ReadWideText(profile);
        if (s.AllowEqProfileSelection)
            s.SelectedEqProfile = profile;
    }
    if (version >= 4)
        f.ReadI32(r.DigitalGain);
    if (version >= 5)
        f.ReadI32(r.OutputVolume);
    if (version >= 6)
        f.ReadU8(r.reserved);
    if (version >= 7)
        f.ReadWideText(r.CurrentFile);
    if (version >= 8)
        f.ReadU8(r.StatusWindowOpen);
    if (version >= 9)
        ReadRect(f, r.StationChooserRect);
    if (version >= 10) {
        int32_t count = 0;
        f.ReadI32(count);
        for (int32_t i = 0; i < count; ++i) {
            // A count larger than the file: the rest would only be zeros.
            if (!f.CanRead() || f.EndReached())
                break;
            std::string server;
            uint16_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
            f.ReadWideText(server);
            f.ReadU16(year);
            f.ReadU16(month);
            f.ReadU16(day);
            f.ReadU16(hour);
            f.ReadU16(minute);
            // Records whose server matches no station are skipped. Only year to minute are kept;
            // the other StationTime fields stay 0.
            int match = MatchStation(s, i, server);
            if (match < 0)
                continue;
            StationTime t;
            t.year = year;
            t.month = month;
            t.day = day;
            t.hour = hour;
            t.minute = minute;
            s.Stations[static_cast<size_t>(match)].LastUsed = t;
        }
        f.ReadI32(r.StationChooserFlags);
    }
    if (version >= 11)
        ReadRect(f, r.ClipChooserRect);
    if (version >= 12)
        f.ReadText8(r.PublicAddress, kMaxPublicAddressBytes);
    if (version >= 15) {
        int32_t useAsio = 0;
        std::string driverName;
        f.ReadI32(useAsio);
        // The writer stores 0 or 1; a driver name follows only after 1.
        if (useAsio == 1)
            f.ReadWideText(driverName);
        Log("%d", s.iUseASIO);
        Log("%d,%d,%s,%s", s.AllowAudioIoChange, useAsio, s.AsioDriverName.c_str(),
            driverName.c_str());
        int32_t inputDevice = 0, outputDevice = 0;
        std::string inputName, outputName;
        f.ReadI32(inputDevice);
        f.ReadWideText(inputName);
        f.ReadI32(outputDevice);
        f.ReadWideText(outputName);
        // A choice made for the other audio path (or another driver) does not apply.
        bool samePath =
            s.iUseASIO != 0 ? (useAsio == 1 && driverName == s.AsioDriverName) : useAsio == 0;
        if (s.AllowAudioIoChange && samePath) {
            s.InputDevice = inputDevice;
            s.InputDeviceName = inputName;
            s.OutputDevice = outputDevice;
            s.OutputDeviceName = outputName;
            Log("%d,%s,%d,%s", s.InputDevice, s.InputDeviceName.c_str(), s.OutputDevice,
                s.OutputDeviceName.c_str());
        }
        f.ReadI32(r.AudioIoChooserRect.left);
        f.ReadI32(r.AudioIoChooserRect.top);
        // A stream that failed on left or top gets a 200 by 200 size instead of reading further.
        if (!f.Good()) {
            r.AudioIoChooserRect.width = 200;
            r.AudioIoChooserRect.height = 200;
        } else {
            f.ReadI32(r.AudioIoChooserRect.width);
            f.ReadI32(r.AudioIoChooserRect.height);
        }
    }
    if (version >= 16)
        f.ReadWideText(r.LastRecordBaseName);
    // False when any read failed, even though fields already read have been applied.
    return f.CanRead();
}

bool SaveRunState(const Settings& s, const RunState& r, const std::string& runStateFile,
                  const std::string& programFile) {
    JStreamFile f;
    if (!f.OpenAtomicReplace(runStateFile, kPrivateFileMode))
        return false;
    f.Write(kRunStateMagic, sizeof kRunStateMagic);
    f.WriteI32(kRunStateFileVersion);
    f.WriteU8(r.DeviceInputGain);
    f.WriteU8(r.DeviceOutputVolume);
    f.WriteI32(s.SelectedStation);
    f.WriteWideText(s.SelectedEqProfile);
    f.WriteI32(r.DigitalGain);
    f.WriteI32(r.OutputVolume);
    f.WriteU8(r.reserved);
    f.WriteWideText(ShortenCurrentFile(r.CurrentFile, programFile));
    f.WriteU8(r.StatusWindowOpen);
    WriteRect(f, r.StationChooserRect);
    // Saves server and time of each usable station; LoadRunState matches them by index, then by
    // server.
    int n = UsableStationCount(s);
    f.WriteI32(n);
    for (int i = 0; i < n; ++i) {
        const Station& st = s.Stations[static_cast<size_t>(i)];
        f.WriteWideText(st.Server);
        f.WriteU16(st.LastUsed.year);
        f.WriteU16(st.LastUsed.month);
        f.WriteU16(st.LastUsed.day);
        f.WriteU16(st.LastUsed.hour);
        f.WriteU16(st.LastUsed.minute);
    }
    f.WriteI32(r.StationChooserFlags);
    WriteRect(f, r.ClipChooserRect);
    f.WriteText8(r.PublicAddress);
    // Any non-zero iUseASIO is stored as 1, since the reader tests for exactly 1.
    int32_t useAsio = s.iUseASIO != 0 ? 1 : 0;
    f.WriteI32(useAsio);
    if (useAsio)
        f.WriteWideText(s.AsioDriverName);
    f.WriteI32(s.InputDevice);
    f.WriteWideText(s.InputDeviceName);
    f.WriteI32(s.OutputDevice);
    f.WriteWideText(s.OutputDeviceName);
    WriteRect(f, r.AudioIoChooserRect);
    // The slot that LoadRunState reads as LastRecordBaseName holds the settings' RecordBaseName at
    // save time.
    f.WriteWideText(s.RecordBaseName);
    bool good = f.Good();
    return f.Close() && good;
}

// Clears the whole table and fills six stations. A list of 2 picks kSecond; any other value picks
// kFirst. Fields not set here stay zero. Each station copies s.RtpPort, so that value must be set
// before the call.
void InstallDefaultStations(Settings& s, int list, int machineClass) {
    struct Entry {
        const char* name;
        const char* server;
        uint8_t codec;
        uint8_t bitrateIndex;
        bool ownRtp;  // mobile links: a deeper jitter buffer of their own
    };
    static const Entry kFirst[6] = {
        {"Listen on port 5010 (AAC)", ":5010", 2, 5, false},
        {"Echo test", "192.0.2.10:5004", 0, 4, false},
        {"Studio office", "198.51.100.20:5004", 0, 4, false},
        {"Listen on port 5010 mobile (AAC)", ":5010", 2, 4, true},
        {"Listen on port 5010 (G.722)", ":5010", 9, 4, false},
        {"Listen on port 5010 mobile (G.722)", ":5010", 9, 4, true},
    };
    static const Entry kSecond[6] = {
        {"Echo test server", "203.0.113.30:5004", 0, 4, false},
        {"Studio office line", "198.51.100.20:5004", 0, 4, false},
        {"Listen 5010 (AAC)", ":5010", 2, 4, false},
        {"Listen 5010 mobile (AAC)", ":5010", 2, 4, false},
        {"Listen 5010 (G.722)", ":5010", 9, 4, false},
        {"Listen 5010 mobile (G.722)", ":5010", 9, 4, false},
    };
    const Entry* entries = list == 2 ? kSecond : kFirst;
    s.Stations.assign(kMaxStations, Station{});
    for (int i = 0; i < 6; ++i) {
        const Entry& e = entries[i];
        Station& st = s.Stations[static_cast<size_t>(i)];
        st.Name = e.name;
        st.Server = e.server;
        st.Protocol = Stored(StationKind::Rtp);
        st.Codec = e.codec;
        st.BitrateIndex = e.bitrateIndex;
        st.Channels = 1;
        st.Compatibility = 0;
        st.SampleRate = 48000;
        st.RtpPort = s.RtpPort;
        st.Ttl = 255;
        // Stations without ownRtp keep Jitter10ms 0 and use the global values through UseGlobalRtp
        // 1.
        st.UseGlobalRtp = e.ownRtp ? 0 : 1;
        if (e.ownRtp)
            st.Jitter10ms = 25;
    }
    s.StationCount = 6;
    if (list == 2) {
        s.SelectedStation = 0;
        s.Protocol = Stored(StationKind::Rtp);
        // Only list 2 changes the global state; then a machineClass of 1 or more also gets a 150
        // ms audio buffer.
        if (machineClass >= 1)
            s.AudioBufferMs = 150;
    }
}

}  // namespace tavo
