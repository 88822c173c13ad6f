/*
 * Converts between the settings' station table and a station list file, using the station list
 * reader and writer the codec shares. ExportBitrate turns a codec's bit-rate index into the bits
 * per second a row carries, and ExportEntry builds a row from a station and the global settings.
 * ExportStationFile writes the header and the rows, replacing the file whole, and collects
 * warnings for text a cell can not keep. ImportStationFile parses a file with every codec allowed
 * and appends its stations from slot 0.
 */
#include "setup/model/station_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "codecs/codec_table.h"
#include "core/file_ops.h"

namespace tavo::setup {
namespace {

// Codec identifiers the export formulas name.
enum : int {
    kCodecMp2 = 0,
    kCodecEaptx = 6,
    kCodecL16 = 10,
    kCodecUlcc = 11,
    kCodecUlcc24 = 12,
    kCodecUlccS = 16,
    kCodecFlac = 17,
    kCodecL24 = 21,
    kCodecFollowCaller = 25,
};
// Settings codec values from here on are "Follow input" (254) and "New project" (255).
constexpr int kFirstSpecialCodec = 128;
// The capability set the configuration program imports with: every codec offered.
constexpr int kFullCapsCompatibility = 5;

bool UsesAacList(int codec) {
    return (codec >= 2 && codec <= 5) || (codec >= 13 && codec <= 15) ||
           (codec >= 18 && codec <= 20) || (codec >= 22 && codec <= 24);
}

std::string Reason(int err) {
    return std::strerror(err);
}

// A settings file keeps mode 0600: it holds passwords.
int WriteReplacing(const std::string& path, const std::string& bytes) {
    // Returns 0 on success or an error number, which the callers pass to Reason.
    return ReplaceFileAtomically(path, bytes.data(), bytes.size(), 0600);
}

}  // namespace

int32_t ExportBitrate(int codec, int bitrateIndex, int32_t sampleRate, int channels) {
    // Widened to 64 bits so the products are formed before narrowing to int32_t.
    const int64_t rate = sampleRate;
    switch (codec) {
        case kCodecMp2:
            // The index is clamped into the MP2 table, so an out-of-range index yields its first
            // or last rate.
            return codecs::kMp2Bitrates[std::clamp<size_t>(bitrateIndex, 0,
                                                           codecs::kMp2Bitrates.size() - 1)];
        case kCodecEaptx:
            return channels * 192000;
        case kCodecL16:
            return static_cast<int32_t>(rate * 16 * channels);
        case kCodecUlcc:
            // At 48000 Hz, stereo gives 48000*328/32 = 492000 and mono gives 48000*168/32 =
            // 252000.
            return static_cast<int32_t>(channels == 2 ? rate * 328 / 32 : rate * 168 / 32);
        case kCodecUlcc24:
            return static_cast<int32_t>(channels == 2 ? rate * 360 / 32 : rate * 184 / 32);
        case kCodecUlccS:
            // At 48000 Hz this is 48000*512/480 = 51200, whatever the channel count.
            return static_cast<int32_t>(rate * 512 / 480);
        case kCodecFlac:
            return channels * 384000;
        case kCodecL24:
            return static_cast<int32_t>(rate * 24 * channels);
        default:
            break;
    }
    // Codec values 2–5, 13–15, 18–20 and 22–24 take their rate from the AAC table; any other
    // codec, special values included, gets 64000.
    if (UsesAacList(codec))
        return codecs::AacTableBitrate(bitrateIndex);
    return 64000;
}

stations::StationListEntry ExportEntry(const Station& st, const Settings& s) {
    stations::StationListEntry e;  // cleared: the other columns are written "no" or empty
    e.name = st.Name;
    e.server = st.Server;
    e.user = st.User;
    e.password = st.Password;
    e.mount = st.Mount;
    e.description = st.Description;
    e.stunServer = st.StunServer;
    e.protocol = st.Protocol;
    e.answerMode = 255;
    // Special codec values are exported as follow-caller with a fixed format of 64000 bps, mono,
    // 48000 Hz.
    if (st.Codec >= kFirstSpecialCodec) {
        e.encoder = kCodecFollowCaller;
        e.bitrate = 64000;
        e.channels = 1;
        e.sampleRate = 48000;
    } else {
        e.encoder = st.Codec;
        e.bitrate = ExportBitrate(st.Codec, st.BitrateIndex, st.SampleRate, s.iChannels);
        e.channels = st.Channels;
        e.sampleRate = st.SampleRate;
    }
    e.useGlobalRtp = st.UseGlobalRtp;
    const bool global = st.UseGlobalRtp != 0;
    // The jitter is stored in tens of ms and written multiplied by 10, so a stored 4 is written as
    // 40.
    e.jitterWord = static_cast<uint32_t>(10 * (global ? s.Jitter10ms : st.Jitter10ms));
    e.sendPassword = global ? s.SendPassword : st.SendPassword;
    e.compatibilityMode = global ? s.iCompatibility : st.Compatibility;
    e.compatibilityCodec = global ? s.RequestMode : st.RequestMode;
    // The request bitrate uses the request codec and index from the same source, global or
    // station, as the compatibility mode.
    e.compatibilityBitrate =
        ExportBitrate(e.compatibilityCodec, global ? s.RequestBitrateIndex : st.RequestBitrateIndex,
                      st.SampleRate, s.iChannels);
    return e;
}

bool ExportStationFile(const Settings& settings, const std::string& path, std::string& message,
                       int* exported) {
    std::string out;
    std::string warnings;
    int rows = 0;
    stations::AppendListHeaderRow(out);
    // Clamped only by the table size here, not by kMaxStations.
    const int count =
        std::clamp<int>(settings.StationCount, 0, static_cast<int>(settings.Stations.size()));
    for (int i = 0; i < count; ++i) {
        const Station& st = settings.Stations[i];
        const std::string who = "station " + std::to_string(i) + " \"" + st.Name + "\": ";
        const std::pair<const char*, const std::string*> texts[] = {
            {"Name", &st.Name},
            {"Server", &st.Server},
            {"User", &st.User},
            {"Password", &st.Password},
            {"Mount", &st.Mount},
            {"Description", &st.Description},
            {"StunServer", &st.StunServer},
        };
        for (const auto& [field, text] : texts) {
            // A field warns only when ListStorableText changes it; the warning says whether the
            // cell was emptied for length or stripped of characters.
            const std::string kept = stations::ListStorableText(*text);
            if (kept == *text)
                continue;
            warnings += who + field +
                        (text->size() > stations::kListTextMax
                             ? " is longer than a station list cell holds; written empty\n"
                             : " holds characters a station list can not keep (quotes, "
                               "apostrophes, line ends or leading commas); written without "
                               "them\n");
        }
        std::string row;
        stations::AppendListRow(row, ExportEntry(st, settings));
        // The reader cuts longer lines: the rest would read as a row of its own.
        if (row.size() - 2 >= stations::kListLineMax) {
            warnings += who + "the row is longer than a station list line holds; left out\n";
            continue;
        }
        out += row;
        ++rows;
    }
    // The file is written even when warnings were collected; on failure, exported is left
    // untouched.
    const int err = WriteReplacing(path, out);
    if (err != 0) {
        message = "Can not write the station list " + path + ":\n" + Reason(err);
        return false;
    }
    if (!warnings.empty())
        warnings.pop_back();
    message = warnings;
    if (exported)
        *exported = rows;
    return true;
}

ImportOutcome ImportStationFile(const std::string& path, Settings& settings) {
    ImportOutcome outcome;
    std::string data;
    int err = 0;
    if (!stations::ReadStationListFile(path, data, err)) {
        outcome.message = "Can not read the station list " + path + ":\n" + Reason(err);
        return outcome;
    }
    const std::vector<stations::StationListEntry> entries =
        stations::ParseStationList(data, codecs::CodecCapsFor(kFullCapsCompatibility), 0);
    // With no parsed stations, the table is left as it was and changed stays false.
    if (entries.empty()) {
        outcome.message = "No stations found in " + path;
        return outcome;
    }
    outcome.imported = stations::AppendStations(settings, 0, entries);
    outcome.changed = true;
    // AppendStations may take fewer stations than were parsed; the message then names how many
    // were kept.
    if (entries.size() > static_cast<size_t>(outcome.imported))
        outcome.message = path + " holds more than " + std::to_string(outcome.imported) +
                          " stations; the first " + std::to_string(outcome.imported) +
                          " were imported";
    return outcome;
}

}  // namespace tavo::setup
