/*
 * Tests the network input dispatch that turns received packets into interleaved 32-bit samples. It
 * covers format detection from the payload type, the first payload bytes, the format extension and
 * a SIP receive selection; following a caller's format on a server side; and reading with
 * learning, format checks and concealment of missing packets. It also decodes whole encoded
 * streams. A Rig wires one NetInputStream to a real decoder, a FakeSource standing in for the
 * reorder store, and FakeHooks that count and record every callback. Tests either call Detect on
 * one payload or queue packets in the source and call Read, which takes them through TakeNext;
 * table rows reuse one rig and call Configure again, or build a fresh Rig per row.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "codecs/adapter.h"
#include "codecs/codec_table.h"
#include "codecs/main_decoder.h"
#include "codecs/main_encoder.h"
#include "core/log.h"
#include "core/station_kind.h"
#include "net/net_input_stream.h"
#include "net/net_kinds.h"
#include "net/reorder_store.h"
#include "support/captured_log.h"
#include "support/tone_measure.h"

namespace tavo::net {
namespace {

using Bytes = std::vector<uint8_t>;

// Used only to synthesise the 1 kHz test tone.
constexpr double kPi = 3.14159265358979323846;

// The reorder store as the dispatch sees it: a queue of payloads and missing packets. Taking
// a packet also sets what the receive thread would have recorded for it (payload type and
// header extension).
class FakeSource : public PacketSource {
  public:
    // Keeps a reference, so the stream must outlive the source; in Rig the stream is declared
    // before it.
    explicit FakeSource(ReceivedStream& stream) : stream_(stream) {}

    void Push(int payloadType, const Bytes& payload, const Bytes& extension = {}) {
        // Payloads longer than MAXUDPRECMSGSIZE fail the test here, before TakeNext could ever
        // copy them.
        ASSERT_LE(payload.size(), MAXUDPRECMSGSIZE);
        queue_.push_back({false, payloadType, payload, extension});
    }
    // Each missing entry makes one TakeNext return -1 without touching the stream.
    void PushMissing(int count = 1) {
        for (int i = 0; i < count; ++i) queue_.push_back({true, 0, {}, {}});
    }
    size_t pending() const { return queue_.size(); }

    // Returns 0 on an empty queue and -1 for a missing packet. Otherwise it records the packet's
    // type and extension in the stream, copies the payload to dest when dest is non-null and
    // returns the payload size.
    int TakeNext(uint8_t* dest) override {
        if (queue_.empty())
            return 0;
        // Copied before pop_front, which destroys the front entry.
        const Entry e = queue_.front();
        queue_.pop_front();
        if (e.missing)
            return -1;
        // Recorded before the copy, so the dispatch finds this packet's type and extension in the
        // stream once TakeNext returns.
        SetReceived(stream_, e.payloadType, e.extension);
        if (dest && !e.payload.empty())
            std::memcpy(dest, e.payload.data(), e.payload.size());
        return static_cast<int>(e.payload.size());
    }
    // Counted so tests can check receive-slot resets, e.g. exactly one per playout restart in the
    // missing-packet test.
    void ResetReceiveSlots() override { ++resets; }
    void LineEvent(int code) override { lineEvents.push_back(code); }
    bool IsServer() const override { return server; }
    // The follow tests expect one call here when a server keeps its own format.
    void EnableSending() override { ++enables; }
    void SetBuffering(bool) override {}

    // What the receive side records for one packet.
    static void SetReceived(ReceivedStream& stream, int payloadType, const Bytes& extension) {
        // With an empty extension only extensionPresent is cleared; the extension bytes and
        // extensionLength keep the previous packet's values. Rig::Detect uses this too.
        stream.payloadType = payloadType;
        stream.extensionPresent = !extension.empty();
        if (!extension.empty()) {
            std::memcpy(stream.extension, extension.data(), extension.size());
            stream.extensionLength = static_cast<int>(extension.size());
        }
    }

    // Set per row to choose the server or the calling side in the follow tests.
    bool server = false;
    int resets = 0;
    int enables = 0;
    std::vector<int> lineEvents;

  private:
    // Missing entries carry no payload type or bytes.
    struct Entry {
        bool missing;
        int payloadType;
        Bytes payload;
        Bytes extension;
    };
    ReceivedStream& stream_;
    std::deque<Entry> queue_;
};

// Records each callback of the dispatch: counters for events, SwitchFormat arguments in call order
// and notice texts. CurrentFormat returns whatever a test stored in own.
class FakeHooks : public StreamHooks {
  public:
    void ResetOutputDevice() override { ++deviceResets; }
    // Sums the counts, so interpolated is the total concealed over a whole test.
    void AddInterpolated(int count) override { interpolated += count; }
    void NoteInput() override { ++inputs; }
    void FormatDetected() override { ++detections; }
    void SwitchFormat(bool backToStation) override { switches.push_back(backToStation); }
    OwnFormat CurrentFormat() const override { return own; }
    void OpenVideoSdp() override { ++videoOpens; }
    void ShowTextNotice(const std::string& text) override { notices.push_back(text); }

    OwnFormat own;
    int deviceResets = 0;
    int interpolated = 0;
    int inputs = 0;
    int detections = 0;
    int videoOpens = 0;
    std::vector<bool> switches;
    std::vector<std::string> notices;
};

// The one-word format extension: rate code and, for FLAC, the channels in the upper bits.
Bytes TaExtension(uint8_t code) {
    // The length field of one 32-bit word makes the extension 4 + 4 = 8 bytes, with the code in
    // byte 4.
    return {'T', 'A', 0x00, 0x01, code, 0, 0, 0};
}
// A metadata extension of two words that keeps the rate code in byte 4.
Bytes TaMetadataExtension(uint8_t code) {
    // Length field 2 gives 4 + 2 × 4 = 12 bytes. The FLAC row expects this form to be ignored,
    // while the L16 row takes its rate code from byte 4.
    return {'T', 'A', 0x00, 0x02, code, 0, 4, 0, 0, 'x', 'y', 'z'};
}

// One dispatch with everything around it.
struct Rig {
    // Default: RTP station with 48 kHz stereo output.
    Rig() { Configure(Stored(StationKind::Rtp), 48000, 2); }

    // Start follows the config and the source, so every Configure starts the dispatch again with
    // the new protocol and output; table rows rely on this to begin each row afresh.
    void Configure(int protocol, int outputRate, int outputChannels) {
        StreamConfig c;
        c.protocol = protocol;
        c.outputRate = outputRate;
        c.outputChannels = outputChannels;
        input.SetConfig(c);
        input.SetSource(&source);
        input.Start();
    }

    // Detection on a payload as if the packet had just been checked.
    bool Detect(int payloadType, const Bytes& payload, const Bytes& extension = {}) {
        // Sets what TakeNext would have recorded and then calls DetectFormat directly, so no Read,
        // learning state or format check takes part.
        FakeSource::SetReceived(stream, payloadType, extension);
        return input.DetectFormat(payload.data(), static_cast<int>(payload.size()));
    }

    // Reads until the source is empty; everything written, interleaved.
    std::vector<int32_t> ReadAll(int capacityBytes = 4 * 16384) {
        std::vector<int32_t> all;
        std::vector<int32_t> buffer(static_cast<size_t>(capacityBytes) / 4 + 1);
        // Ends only when the source is empty, which only TakeNext brings about, so each pass
        // relies on Read taking at least one queued entry.
        while (source.pending() > 0) {
            const int bytes = input.Read(buffer.data(), capacityBytes);
            EXPECT_LE(bytes, capacityBytes);
            // bytes / 4 whole samples are appended; a byte count not divisible by 4 would lose its
            // tail.
            all.insert(all.end(), buffer.begin(), buffer.begin() + bytes / 4);
        }
        return all;
    }

    // One Read of the next queued entry; the bytes it returned.
    int ReadOne() {
        // 16384 int32 values hold 65536 bytes, exactly the capacity passed to Read.
        std::vector<int32_t> buffer(16384);
        return input.Read(buffer.data(), 4 * 16384);
    }

    // Declaration order is initialisation order: decoder, stream, format and hooks exist before
    // source and input take references to them.
    codecs::MainDecoder decoder;
    ReceivedStream stream;
    ReceivedFormat format;
    FakeHooks hooks;
    FakeSource source{stream};
    NetInputStream input{decoder, stream, format, hooks};
};

// Each test gets its own log capture and its own rig.
class NetInputStreamTest : public test::CapturedLogTest, public Rig {
  protected:
    // Clears the captured log so a table row's log search sees only the lines of that row.
    void ResetLog() { DeleteLog(); }
};

// ---- format detection ----

struct DetectCase {
    const char* name;
    int protocol;
    int payloadType;
    Bytes payload;
    Bytes extension;
    int codec;      // -1: nothing found
    int rate = -1;  // expectations of -1 are not checked
    int decodeChannels = -1;
    int receivedChannels = -1;
    int bitrateKbps = -1;
    int aacFlag = -1;
    // Text that must appear somewhere in the log after detection; nullptr skips the check.
    const char* logLine = nullptr;
    // Skipped at -1 like the other expectation fields.
    int ulccDepth = -1;
};

TEST_F(NetInputStreamTest, DetectionFromPayloadTypeAndFirstBytes) {
    // Each row restarts the rig with its protocol at 48 kHz stereo output and checks only the
    // fields it sets. Expected PCM bit rates are rate × depth × channels: 44100 × 16 × 2 = 1411200
    // bit/s gives 1411, and 96000 × 24 × 2 gives 4608.
    const DetectCase cases[] = {
        // MPEG audio on payload type 14 and on the Mayah payload type 97.
        {"Mp2At48kOnPt14",
         Stored(StationKind::Rtp),
         14,
         {0xFF, 0xFD, 0xA4, 0x04},
         {},
         0,
         48000,
         2,
         2,
         192,
         0,
         "RTPReceivedMode=0,FsNetIn=48000"},
        {"Mp2At48kOnPt97",
         Stored(StationKind::Rtp),
         97,
         {0xFF, 0xFD, 0xA4, 0xC4},
         {},
         0,
         48000,
         1,
         1,
         192,
         0,
         "header MP2"},
        {"Mp2At44kWithCrc",
         Stored(StationKind::MulticastReceive),
         14,
         {0xFF, 0xFC, 0x60, 0x44},
         {},
         0,
         44100,
         2,
         2,
         96,
         0},
        {"Mp2Lsf24k",
         Stored(StationKind::Rtp),
         14,
         {0xFF, 0xF5, 0x84, 0xC0},
         {},
         0,
         24000,
         1,
         1,
         64,
         0,
         "header MP2-lsf"},
        {"Mp2RateCode3", Stored(StationKind::Rtp), 14, {0xFF, 0xFD, 0xAC, 0x04}, {}, -1},
        {"Mp2FreeFormat", Stored(StationKind::Rtp), 14, {0xFF, 0xFD, 0x04, 0x04}, {}, -1},
        {"Mp2BadBitrateNibble", Stored(StationKind::Rtp), 14, {0xFF, 0xFD, 0xF4, 0x04}, {}, -1},
        // Layer II forbids 384 kbit/s in one channel and 56 kbit/s in two.
        {"Mp2MonoAt384", Stored(StationKind::Rtp), 14, {0xFF, 0xFD, 0xE4, 0xC4}, {}, -1},
        {"Mp2StereoAt56", Stored(StationKind::Rtp), 14, {0xFF, 0xFD, 0x34, 0x04}, {}, -1},
        {"AdtsIndex3Mono",
         Stored(StationKind::Rtp),
         14,
         {0xFF, 0xF1, 0x4C, 0x40},
         {},
         2,
         48000,
         1,
         -1,
         -1,
         1,
         "header AACHE,chns=1"},
        {"AdtsIndex4Stereo",
         Stored(StationKind::Rtp),
         14,
         {0xFF, 0xF9, 0x50, 0x80},
         {},
         2,
         44100,
         2,
         -1,
         -1,
         1,
         "Fs=44100"},
        {"AdtsBelow10k",
         Stored(StationKind::Rtp),
         14,
         {0xFF, 0xF1, 0x6C, 0x40},
         {},
         -1,
         -1,
         -1,
         -1,
         -1,
         -1,
         "Fs=8000"},
        {"LoasLowDelay",
         Stored(StationKind::Rtp),
         14,
         {0x56, 0xE2, 0x10, 0x20},
         {},
         23,
         48000,
         1,
         1,
         -1,
         -1,
         "header 2010E256 56 E2 10 20"},
        {"UnknownOnPt14",
         Stored(StationKind::Rtp),
         14,
         {0x12, 0x34, 0x56, 0x78},
         {},
         -1,
         -1,
         -1,
         -1,
         -1,
         -1,
         "header test=78563412,RTPPayload=14"},
        {"Pt97InSipIsNotMpeg", Stored(StationKind::Sip), 97, {0xFF, 0xFD, 0xA4, 0x04}, {}, -1},
        // Payload type 22: the header byte.
        {"Pt22Speech",
         Stored(StationKind::Rtp),
         22,
         {0x0A, 1, 2},
         {},
         16,
         9600,
         1,
         1,
         51,
         -1,
         nullptr,
         16},
        {"Pt22UlccStereo48k",
         Stored(StationKind::Rtp),
         22,
         {0x09},
         {},
         11,
         48000,
         2,
         2,
         492,
         -1,
         nullptr,
         16},
        {"Pt22Ulcc24Mono88k",
         Stored(StationKind::Rtp),
         22,
         {0x50},
         {},
         12,
         88200,
         1,
         1,
         507,
         -1,
         nullptr,
         24},
        {"Pt22Ulcc44k", Stored(StationKind::Rtp), 22, {0x01}, {}, 11, 44100, 2, 2, 452},
        {"Pt22L24Stereo96k",
         Stored(StationKind::Rtp),
         22,
         {0x99},
         {},
         21,
         96000,
         2,
         2,
         4608,
         -1,
         nullptr,
         24},
        {"Pt22DepthCode3", Stored(StationKind::Rtp), 22, {0xC8}, {}, -1},
        // FLAC with and without the format extension.
        {"FlacDefault", Stored(StationKind::Rtp), 23, {0x66}, {}, 17, 48000, 2, 2, 768},
        {"FlacSignalledMono96k",
         Stored(StationKind::Rtp),
         23,
         {0x66},
         TaExtension(0x13),
         17,
         96000,
         1,
         1,
         384,
         -1,
         "RTP extension,signalled,Fs=96000,chns=1"},
        {"FlacIgnoresMetadataExtension",
         Stored(StationKind::Rtp),
         23,
         {0x66},
         TaMetadataExtension(0x13),
         17,
         48000,
         2,
         2,
         768},
        // Opus: bit rate from the first byte, channels from the packet behind it.
        {"OpusStereo",
         Stored(StationKind::Rtp),
         21,
         {0x10, 0xFC, 0xFF, 0xFE},
         {},
         20,
         48000,
         2,
         2,
         64,
         -1,
         "nacip init decd OPUS,chns=2,br=64,FSOut=48000"},
        // L16 with the rate of the format extension, also when metadata carries it.
        {"L16Stereo", Stored(StationKind::Rtp), 10, {0, 0, 0, 0}, {}, 10, 44100, 2, 2, 1411},
        {"L16MonoSignalled48k",
         Stored(StationKind::Rtp),
         11,
         {0, 0},
         TaExtension(1),
         10,
         48000,
         1,
         1,
         768,
         -1,
         "RTP extension, Fs signalled,Fs=1"},
        {"L16RateInMetadata",
         Stored(StationKind::Rtp),
         11,
         {0, 0},
         TaMetadataExtension(3),
         10,
         96000,
         1,
         1,
         1536},
        // The telephone codecs.
        {"G711Mu", Stored(StationKind::Rtp), 0, {0xFF}, {}, 8, 8000, 1, 1, 64},
        {"G711A", Stored(StationKind::Rtp), 8, {0xD5}, {}, 7, 8000, 1, 1, 64},
        {"G722", Stored(StationKind::Rtp), 9, {0x00}, {}, 9, 16000, 1, 1, 64},
        {"DynamicUnknown", Stored(StationKind::Rtp), 96, {1, 2, 3, 4}, {}, -1},
        {"EmptyPayload", Stored(StationKind::Rtp), 14, {}, {}, -1},
    };
    for (const DetectCase& c : cases) {
        SCOPED_TRACE(c.name);
        Configure(c.protocol, 48000, 2);
        ResetLog();
        format.codec = 5;  // a previous stream's codec must not survive
        // Preset to 0, so the ADTS rows' expected 1 can only come from detection.
        format.aacFlag = 0;
        // A row with codec -1 expects DetectFormat to return false and the codec to be set to -1,
        // although it was preset to 5.
        EXPECT_EQ(Detect(c.payloadType, c.payload, c.extension), c.codec != -1);
        EXPECT_EQ(format.codec, c.codec);
        if (c.rate != -1) {
            EXPECT_EQ(format.networkInputRate, c.rate);
        }
        if (c.decodeChannels != -1) {
            EXPECT_EQ(format.decodeChannels, c.decodeChannels);
        }
        if (c.receivedChannels != -1) {
            EXPECT_EQ(format.receivedChannels, c.receivedChannels);
        }
        if (c.bitrateKbps != -1) {
            EXPECT_EQ(format.bitrateKbps, c.bitrateKbps);
        }
        if (c.aacFlag != -1) {
            EXPECT_EQ(format.aacFlag, c.aacFlag);
        }
        if (c.ulccDepth != -1) {
            EXPECT_EQ(format.ulccDepth, c.ulccDepth);
        }
        if (c.logLine) {
            // On failure the whole log is printed to show what was written instead.
            EXPECT_NE(LogContents().find(c.logLine), std::string::npos) << LogContents();
        }
    }
}

struct SelectionCase {
    const char* name;
    ReceiveSelection selection;
    Bytes payload;
    int codec;
    // -1 fields are skipped as in DetectCase; channels is checked against both decode and received
    // channels.
    int rate = -1;
    int channels = -1;
    int bitrateKbps = -1;
    int aacFlag = -1;
};

// Builds a selection on dynamic payload type 96 from the given SDP strings, with empty defaults
// for bit rate, constant duration and config.
ReceiveSelection Selection(const char* encoding, int clockRate, int channels,
                           const char* bitrate = "", const char* constantDuration = "",
                           const char* config = "") {
    ReceiveSelection s;
    s.payloadType = 96;
    s.encodingName = encoding;
    s.clockRate = clockRate;
    s.channels = channels;
    s.bitrate = bitrate;
    s.constantDuration = constantDuration;
    s.config = config;
    return s;
}

TEST_F(NetInputStreamTest, SipDynamicTypesFollowTheReceiveSelection) {
    // Rows are detected on type 96 under SIP with 44.1 kHz stereo output. The Opus row's rate of
    // 44100 thus matches the configured output, not the selection's 48000. A bit rate of 500000
    // for MPA gives the same 64 kbit/s as none, and a G722 clock of 8000 still yields 16000.
    const SelectionCase cases[] = {
        {"AacLc",
         Selection("mpeg4-generic", 48000, 2, "128000", "1024", "1190"),
         {0},
         2,
         48000,
         2,
         128,
         1},
        {"AacEld",
         Selection("MPEG4-GENERIC", 48000, 1, "64000", "480", "f8e85000"),
         {0},
         24,
         48000,
         1,
         64,
         0},
        {"AacLd",
         Selection("mpeg4-generic", 44100, 2, "96000", "512", "B98C00"),
         {0},
         23,
         44100,
         2,
         96,
         0},
        {"AacHeV2", Selection("mpeg4-generic", 48000, 2, "48000", "2048", "eb0980"), {0}, 4},
        {"AacHe", Selection("mpeg4-generic", 48000, 2, "48000", "", "2B0980"), {0}, 3},
        {"MpaDefaultBitrate", Selection("MPA", 48000, 2), {0}, 0, 48000, 2, 64},
        {"MpaTooHighBitrate", Selection("mpa", 48000, 1, "500000"), {0}, 0, 48000, 1, 64},
        {"MpaBitrate", Selection("MPA", 48000, 2, "256000"), {0}, 0, 48000, 2, 256},
        {"Opus", Selection("opus", 48000, 2, "96000"), {0xFC, 0xFF, 0xFE}, 20, 44100, 2, 96},
        {"L16", Selection("L16", 44100, 2), {0}, 10, 44100, 2, 1411},
        {"L24", Selection("L24", 48000, 1), {0}, 21, 48000, 1, 1152},
        {"Ulcc", Selection("ULCC", 48000, 2), {0}, 11, 48000, 2, 492},
        {"UlccSpeech", Selection("ulccs", 48000, 2), {0}, 16, 9600, 1, 51},
        {"Ulcc24", Selection("ULCC24", 48000, 1), {0}, 12, 48000, 1, 276},
        {"G722", Selection("G722", 8000, 1), {0}, 9, 16000, 1, 64},
        {"Pcma", Selection("PCMA", 8000, 1), {0}, 7, 8000, 1, 64},
        {"Pcmu", Selection("pcmu", 8000, 1), {0}, 8, 8000, 1, 64},
        {"Unknown", Selection("speex", 16000, 1), {0}, -1},
    };
    // The rig is reused across rows, so detections are compared as a difference: one
    // FormatDetected per recognised row, none for the unknown encoding.
    for (const SelectionCase& c : cases) {
        SCOPED_TRACE(c.name);
        Configure(Stored(StationKind::Sip), 44100, 2);
        input.SetReceiveSelection(c.selection);
        const int detectionsBefore = hooks.detections;
        EXPECT_EQ(Detect(96, c.payload), c.codec != -1);
        EXPECT_EQ(format.codec, c.codec);
        if (c.rate != -1) {
            EXPECT_EQ(format.networkInputRate, c.rate);
        }
        if (c.channels != -1) {
            EXPECT_EQ(format.decodeChannels, c.channels);
            EXPECT_EQ(format.receivedChannels, c.channels);
        }
        if (c.bitrateKbps != -1) {
            EXPECT_EQ(format.bitrateKbps, c.bitrateKbps);
        }
        if (c.aacFlag != -1) {
            EXPECT_EQ(format.aacFlag, c.aacFlag);
        }
        EXPECT_EQ(hooks.detections - detectionsBefore, c.codec != -1 ? 1 : 0);
    }
    // Each row sends the negotiated type 96, so no wrong-codec notice is raised.
    EXPECT_TRUE(hooks.notices.empty());
}

TEST_F(NetInputStreamTest, SipPayloadTypeOtherThanNegotiatedIsReportedAndDecodedByItsMeaning) {
    // Type 8 differs from the negotiated 96. Detection takes type 8's own meaning, the same codec
    // 7 as the G711A detection row, and reports the mismatch both as a notice and in the log.
    Configure(Stored(StationKind::Sip), 48000, 2);
    input.SetReceiveSelection(Selection("L16", 48000, 2));
    EXPECT_TRUE(Detect(8, {0xD5, 0xD5}));
    EXPECT_EQ(format.codec, 7);
    EXPECT_EQ(hooks.notices, std::vector<std::string>{"Wrong incoming codec"});
    EXPECT_NE(LogContents().find("Wrong incoming codec:8, sdp says:96"), std::string::npos);
}

// ---- following the caller on a server side ----

struct FollowCase {
    const char* name;
    bool server;
    OwnFormat own;
    int payloadType;
    Bytes payload;
    std::vector<bool> switches;  // SwitchFormat calls (true: back to the station's codec)
    // Expected EnableSending calls.
    int enables;
};

// Positional arguments in the order of the OwnFormat fields set; the Follow rows use stationCodec
// 254 with followMark set.
OwnFormat Own(int codec, int bitrateKbps, int channels, int stationCodec, bool followMark,
              int selectedStationCodec) {
    OwnFormat f;
    f.codec = codec;
    f.bitrateKbps = bitrateKbps;
    f.channels = channels;
    f.stationCodec = stationCodec;
    f.followMark = followMark;
    f.selectedStationCodec = selectedStationCodec;
    return f;
}

TEST_F(NetInputStreamTest, FollowCallerFormat) {
    const Bytes g722 = {0x00};
    const Bytes loas = {0x56, 0xE2, 0x10, 0x20};
    const Bytes mp2Stereo192 = {0xFF, 0xFD, 0xA4, 0x04};
    const Bytes mp2Stereo128 = {0xFF, 0xFD, 0x84, 0x04};
    const Bytes l16 = {0, 0};
    // A server whose own codec differs from a G722 caller switches away (false) or back to its
    // station codec (true). A server with nothing to change calls EnableSending once. Follow rows
    // compare codec, bit rate and channels with the received stream and switch on any difference,
    // though the L16 row with bit rate 0 still counts as matching.
    const FollowCase cases[] = {
        {"AacSideGetsG722", true, Own(2, 64, 2, 2, false, 2), 9, g722, {false}, 0},
        {"G722SideGetsMp2Back", true, Own(9, 64, 1, 2, false, 2), 14, mp2Stereo192, {true}, 0},
        {"G722StationStaysG722", true, Own(9, 64, 1, 9, false, 9), 14, mp2Stereo192, {}, 1},
        // Low-delay AAC is followed once its decoder told the variant and the channels.
        {"LoasWaitsForItsDecoder", true, Own(9, 64, 1, 2, false, 2), 14, loas, {}, 0},
        {"G722SideGetsG722", true, Own(9, 64, 1, 2, false, 2), 9, g722, {}, 1},
        {"OtherFormatsJustSend", true, Own(2, 64, 2, 2, false, 2), 14, mp2Stereo192, {}, 1},
        {"CallingSideDoesNothing", false, Own(2, 64, 2, 2, false, 2), 9, g722, {}, 0},
        {"FollowMatching", true, Own(0, 192, 2, 254, true, 0), 14, mp2Stereo192, {}, 1},
        {"FollowOtherBitrate", true, Own(0, 192, 2, 254, true, 0), 14, mp2Stereo128, {false}, 0},
        {"FollowOtherChannels", true, Own(10, 1411, 1, 254, true, 0), 10, l16, {false}, 0},
        {"FollowL16IgnoresBitrate", true, Own(10, 0, 2, 254, true, 0), 10, l16, {}, 1},
        {"FollowOtherCodec", true, Own(0, 192, 2, 254, true, 0), 9, g722, {false}, 0},
    };
    // The rig and hooks persist across rows, so switches and enables are cleared and detections
    // compared as a difference.
    for (const FollowCase& c : cases) {
        SCOPED_TRACE(c.name);
        hooks.switches.clear();
        source.enables = 0;
        source.server = c.server;
        hooks.own = c.own;
        const int detectionsBefore = hooks.detections;
        EXPECT_TRUE(Detect(c.payloadType, c.payload));
        EXPECT_EQ(hooks.detections - detectionsBefore, 1) << "the rows are refreshed first";
        EXPECT_EQ(hooks.switches, c.switches);
        EXPECT_EQ(source.enables, c.enables);
    }
}

// ADTS detection succeeds but calls neither FormatDetected nor the follow logic, even on a G722
// server whose station codec differs.
TEST_F(NetInputStreamTest, AdtsDetectionDoesNotFollowTheCaller) {
    source.server = true;
    hooks.own = Own(9, 64, 1, 2, false, 2);
    EXPECT_TRUE(Detect(14, {0xFF, 0xF1, 0x4C, 0x40}));
    EXPECT_EQ(hooks.detections, 0);
    EXPECT_TRUE(hooks.switches.empty());
    EXPECT_EQ(source.enables, 0);
}

// ---- reading ----

TEST_F(NetInputStreamTest, WithoutTransportReadGivesSilence) {
    // With no source, Read zeroes exactly the 6 requested samples, returns 0, counts the read and
    // logs an error; out[6] shows nothing beyond the capacity was written.
    input.SetSource(nullptr);
    int32_t out[8];
    std::fill(std::begin(out), std::end(out), 0x1234);
    EXPECT_EQ(input.Read(out, 6 * 4), 0);
    EXPECT_TRUE(std::all_of(out, out + 6, [](int32_t v) { return v == 0; }));
    EXPECT_EQ(out[6], 0x1234);
    EXPECT_EQ(input.readCounter(), 1);
    EXPECT_NE(LogContents().find("ERROR NO pUDPAudio"), std::string::npos);
}

// A stream of L16 packets of `frames` samples per channel: a ramp the test can recognise.
Bytes L16Packet(int frames, int channels, int16_t start) {
    // Big-endian 16-bit samples counting up from start, e.g. start 1000 gives bytes 0x03 0xE8,
    // then 0x03 0xE9; 100 mono frames make 200 bytes.
    Bytes p;
    for (int i = 0; i < frames * channels; ++i) {
        const int16_t v = static_cast<int16_t>(start + i);
        p.push_back(static_cast<uint8_t>(v >> 8));
        p.push_back(static_cast<uint8_t>(v & 0xFF));
    }
    return p;
}

TEST_F(NetInputStreamTest, FirstRecognisedPacketEndsLearning) {
    // Both flags are set beforehand so the test can see the first recognised packet clear them.
    input.SetTimedOut(true);
    input.SetFormatCheckFailed(true);
    source.Push(14, {0x12, 0x34, 0x56, 0x78});  // not recognised: still learning
    // The unrecognised payload yields no samples and counts one read while learning goes on.
    EXPECT_EQ(ReadOne(), 0);
    EXPECT_TRUE(input.learning());
    EXPECT_EQ(input.readCounter(), 1);
    EXPECT_EQ(hooks.inputs, 0);

    // Type 11 with rate code 1 is logged as 48 kHz. 100 mono frames come out as 100 stereo frames
    // of two 4-byte samples, 800 bytes in all.
    source.Push(11, L16Packet(100, 1, 1000), TaExtension(1));
    EXPECT_EQ(ReadOne(), 100 * 4 * 2);
    EXPECT_FALSE(input.learning());
    EXPECT_FALSE(input.timedOut());
    EXPECT_FALSE(input.formatCheckFailed());
    // Detection resets the read counter.
    EXPECT_EQ(input.readCounter(), 0);
    EXPECT_EQ(hooks.inputs, 1);
    EXPECT_NE(LogContents().find("FsNetIn=48000"), std::string::npos);

    // No extension and no second detection here: the format learnt from the previous packet still
    // decodes 800 bytes.
    source.Push(11, L16Packet(100, 1, 2000));
    EXPECT_EQ(ReadOne(), 100 * 4 * 2);
    EXPECT_EQ(input.readCounter(), 1);
    EXPECT_EQ(hooks.inputs, 1) << "detected once";
}

TEST_F(NetInputStreamTest, RawUdpDecodesEvenWithoutAFormat) {
    // Raw UDP with payload type -1 decodes nothing into samples, yet the first Read ends learning
    // and reports input once.
    Configure(Stored(StationKind::Udp), 48000, 2);
    stream.payloadType = -1;
    source.Push(-1, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(ReadOne(), 0);
    EXPECT_FALSE(input.learning());
    EXPECT_EQ(hooks.inputs, 1);
}

TEST_F(NetInputStreamTest, AvRtpOpensTheVideoDescriptionOnDetection) {
    // Two A/V RTP packets of type 8 open the video description only once.
    Configure(Stored(StationKind::AvRtp), 48000, 2);
    source.Push(8, Bytes(160, 0xD5));
    source.Push(8, Bytes(160, 0xD5));
    ReadAll();
    EXPECT_EQ(hooks.videoOpens, 1);
}

struct CheckCase {
    const char* name;
    int firstType;
    Bytes first;
    int secondType;
    Bytes second;
    bool fits;
};

TEST(NetInputStreamCheck, StaticPayloadTypesMustFitTheReceivedCodec) {
    // Each row uses a fresh default rig: the first packet is detected and the second is checked
    // against the received codec. The rows let through a dynamic second type, type 97, a FLAC
    // first packet and a low-delay AAC first packet.
    const Bytes mp2 = {0xFF, 0xFD, 0xA4, 0x04, 0, 0, 0, 0};
    const Bytes adts = {0xFF, 0xF1, 0x4C, 0x40, 0, 0, 0, 0};
    const Bytes loas = {0x56, 0xE2, 0x10, 0x20};
    const Bytes pcm = {0, 0, 0, 0};
    const CheckCase cases[] = {
        {"Mp2ThenAdts", 14, mp2, 14, adts, false},
        {"Mp2ThenMp2", 14, mp2, 14, mp2, true},
        {"AdtsThenMp2", 14, adts, 14, mp2, false},
        {"AdtsThenAdts", 14, adts, 14, adts, true},
        {"Mp2ThenDynamicType", 14, mp2, 96, adts, true},
        {"Mp2OnMayahTypeIsNotChecked", 97, mp2, 97, adts, true},
        {"G711AThenMu", 8, {0xD5}, 0, {0xFF}, false},
        {"G711MuThenMu", 0, {0xFF}, 0, {0xFF}, true},
        {"G722ThenG711", 9, {0}, 8, {0xD5}, false},
        {"L16MonoThenStereo", 11, pcm, 10, pcm, false},
        {"L16StereoThenStereo", 10, pcm, 10, pcm, true},
        {"UlccThenFlac", 22, {0x09, 0}, 23, {0}, false},
        {"SpeechThenPt22", 22, {0x0A, 0}, 22, {0x0A, 0}, true},
        {"FlacIsNotChecked", 23, {0}, 22, {0x09, 0}, true},
        {"LowDelayAacIsNotChecked", 14, loas, 8, {0xD5}, true},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.source.Push(c.firstType, c.first);
        rig.ReadOne();
        ASSERT_FALSE(rig.input.learning());
        const int codec = rig.format.codec;
        rig.source.Push(c.secondType, c.second);
        const int bytes = rig.ReadOne();
        // A failed check returns no samples and does not detect again, so the codec stays that of
        // the first packet.
        EXPECT_EQ(rig.input.formatCheckFailed(), !c.fits);
        EXPECT_EQ(rig.format.codec, codec) << "no detection on the second packet";
        if (!c.fits) {
            EXPECT_EQ(bytes, 0);
        }
    }
}

struct MissingCase {
    const char* name;
    int frameSamples;  // per packet; 0: nothing decoded yet
    int limit;         // missing packets in a row that restart the playout
};

TEST(NetInputStreamMissing, LongRunOfMissingPacketsRestartsThePlayout) {
    // Limits shrink as packets grow longer: 160, 480 and 960 samples give 75, 25 and 12, and with
    // nothing decoded yet the limit is 20.
    const MissingCase cases[] = {
        {"UnknownFrame", 0, 20},
        {"Frames480", 480, 25},
        {"Frames960", 960, 12},
        {"Frames160", 160, 75},
    };
    for (const MissingCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // Mono L16 packets at 48 kHz via rate code 1, so a read returns frameSamples × 2 channels
        // × 4 bytes.
        auto packet = [&] {
            rig.source.Push(11, L16Packet(c.frameSamples, 1, 7), TaExtension(1));
            return rig.ReadOne();
        };
        auto missing = [&](int n) {
            for (int i = 0; i < n; ++i) {
                rig.source.PushMissing();
                rig.ReadOne();
            }
        };
        // With frame size 0 no packet is ever decoded, which the unknown-frame row needs.
        if (c.frameSamples > 0) {
            ASSERT_EQ(packet(), c.frameSamples * 4 * 2);
        }
        // One short of the limit, then a packet: the run starts over.
        missing(c.limit - 1);
        EXPECT_EQ(rig.input.missingRun(), c.limit - 1);
        if (c.frameSamples > 0) {
            packet();
            EXPECT_EQ(rig.input.missingRun(), 0);
        } else {
            rig.source.Push(14, {0x12, 0x34});  // a packet, though not a recognised one
            rig.ReadOne();
            EXPECT_EQ(rig.input.missingRun(), 0);
        }
        // The second run also stops one short: no restart yet.
        missing(c.limit - 1);
        EXPECT_EQ(rig.hooks.deviceResets, 0);
        EXPECT_EQ(rig.source.resets, 0);
        EXPECT_TRUE(rig.source.lineEvents.empty());
        // The limit-th missing packet in a row resets the output device and the receive slots,
        // raises one kLineEventReset and zeroes the run.
        missing(1);
        EXPECT_EQ(rig.hooks.deviceResets, 1);
        EXPECT_EQ(rig.source.resets, 1);
        EXPECT_EQ(rig.source.lineEvents, std::vector<int>{kLineEventReset});
        EXPECT_EQ(rig.input.missingRun(), 0);
        // (limit − 1) + (limit − 1) + 1 missing packets were concealed in all, e.g. 49 for the
        // 480-sample row.
        EXPECT_EQ(rig.hooks.interpolated, 2 * c.limit - 1);
    }
}

TEST_F(NetInputStreamTest, MissingPacketIsConcealedWithTheLastOne) {
    // Mono output, so 64 samples are 256 bytes; the missing entry repeats the previous output
    // exactly and adds one interpolation.
    Configure(Stored(StationKind::Rtp), 48000, 1);
    source.Push(11, L16Packet(64, 1, 300), TaExtension(1));
    source.PushMissing();
    std::vector<int32_t> first(64), concealed(64);
    ASSERT_EQ(input.Read(first.data(), 64 * 4), 64 * 4);
    ASSERT_EQ(input.Read(concealed.data(), 64 * 4), 64 * 4);
    EXPECT_EQ(concealed, first);
    EXPECT_EQ(hooks.interpolated, 1);
}

TEST_F(NetInputStreamTest, ReadNeverWritesPastItsCapacity) {
    // 512 mono frames come out as stereo at 8 bytes per frame, so a read yields min(512, capacity
    // / 8) whole frames: 7 gives 0, 100 gives 12 (96 bytes) and 8192 gives all 512 (4096 bytes).
    for (int capacity : {0, 4, 7, 100, 1000, 4096, 8192}) {
        SCOPED_TRACE(capacity);
        Configure(Stored(StationKind::Rtp), 48000, 2);
        source.Push(11, L16Packet(512, 1, 1), TaExtension(1));
        // Guard words from capacity / 4 onward must keep their fill value.
        std::vector<int32_t> out(capacity / 4 + 16, 0x5A5A5A5A);
        const int bytes = input.Read(out.data(), capacity);
        EXPECT_EQ(bytes, std::min(512, capacity / 8) * 8);
        for (size_t i = static_cast<size_t>(capacity) / 4; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0x5A5A5A5A) << i;
    }
}

// ---- decoding real streams ----

// The encoder's payloads, cut into packets as the sender does.
class PacketSink : public codecs::CodedFrameSink {
  public:
    // Splits each hand-off into chunks of maxChunk bytes with a shorter last one, e.g. 1000 bytes
    // with maxChunk 400 give 400, 400 and 200; maxChunk 0 keeps it whole. The last argument is
    // ignored.
    void HandOff(const uint8_t* bytes, size_t count, size_t maxChunk, int) override {
        const size_t chunk = maxChunk > 0 ? maxChunk : count;
        for (size_t at = 0; at < count; at += chunk)
            packets.emplace_back(bytes + at, bytes + std::min(count, at + chunk));
    }
    std::vector<Bytes> packets;
};

struct StreamCase {
    const char* name;
    // Encoder type, channels sent, samples per channel per block, bit rate table index and
    // encoding rate.
    int type, channels, frame, bitrateIndex, encodeRate;
    int protocol, payloadType;
    int headerByte;         // payload-type-22 header byte put in front, -1 none
    int extensionCode;      // "TA" rate code sent with every packet, -1 none
    const char* selection;  // SIP receive selection encoding, "" none
    // Output format of the rig; levelTolDb is the allowed level error in dB.
    int outputRate, outputChannels;
    double levelTolDb;
};

// Lets gtest print a parameter by its name instead of its raw bytes.
void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.name;
}

class NetInputStreamStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(NetInputStreamStream, ToneComesOutAtTheOutputRate) {
    // Encodes about one second of a 1 kHz tone at half full scale and feeds the packets through
    // the dispatch. It then checks frequency, level, channel mapping and that detection happened
    // once without a failed check.
    const StreamCase c = GetParam();
    PacketSink sink;
    codecs::MainEncoder encoder;
    // SIP kinds encode with their own protocol; every other kind encodes as RTP.
    const int encodeProtocol = IsSipKind(c.protocol) ? c.protocol : Stored(StationKind::Rtp);
    ASSERT_TRUE(encoder.EncoderInit(sink, c.type, c.encodeRate, c.bitrateIndex, c.channels == 2,
                                    c.frame, encodeProtocol));
    const double level = 0.5;
    std::vector<int32_t> block(static_cast<size_t>(c.frame) * c.channels);
    // encodeRate / frame blocks make roughly one second: 48000 / 960 = 50 blocks, or 44100 / 256 =
    // 172 blocks of 44032 samples.
    for (int n = 0, b = 0; b < c.encodeRate / c.frame; ++b) {
        for (int i = 0; i < c.frame; ++i, ++n) {
            // A 16-bit tone shifted into the upper half of a 32-bit sample; the second channel
            // carries it inverted.
            const int32_t v = static_cast<int32_t>(std::lround(
                                  level * 32767 * std::sin(2 * kPi * 1000 * n / c.encodeRate))) *
                              65536;
            for (int ch = 0; ch < c.channels; ++ch)
                block[static_cast<size_t>(ch) * c.frame + i] = ch ? -v : v;  // planar
        }
        // Each call passes frame × channels planar samples.
        encoder.EncoderConvert(block.data(), static_cast<int>(block.size()));
    }
    ASSERT_FALSE(sink.packets.empty());

    Rig rig;
    rig.Configure(c.protocol, c.outputRate, c.outputChannels);
    // The bit rate string comes from the codec table for the same type, index and rate the encoder
    // used.
    if (*c.selection) {
        ReceiveSelection s = Selection(c.selection, c.encodeRate, c.channels);
        s.bitrate = std::to_string(codecs::TableBitrate(c.type, c.bitrateIndex, c.encodeRate));
        rig.input.SetReceiveSelection(s);
    }
    // The same extension goes with every packet.
    const Bytes extension =
        c.extensionCode >= 0 ? TaExtension(static_cast<uint8_t>(c.extensionCode)) : Bytes{};
    for (const Bytes& p : sink.packets) {
        Bytes payload;
        if (c.headerByte >= 0)
            payload.push_back(static_cast<uint8_t>(c.headerByte));
        if (*c.selection && c.type == codecs::kMp2)
            payload.insert(payload.end(), 4, 0);  // the MPEG audio header of the payload format
        payload.insert(payload.end(), p.begin(), p.end());
        rig.source.Push(c.payloadType, payload, extension);
    }
    const std::vector<int32_t> out = rig.ReadAll();
    const int frames = static_cast<int>(out.size()) / c.outputChannels;
    // More than 0.8 s of output, e.g. over 38400 frames at 48 kHz.
    EXPECT_GT(frames, c.outputRate * 8 / 10) << "most of the second comes back";
    // RMS of a sine of amplitude 0.5 × 32767, about 11585.
    const double expectedRms = level * 32767 / std::sqrt(2.0);
    for (int ch = 0; ch < c.outputChannels; ++ch) {
        SCOPED_TRACE("channel " + std::to_string(ch));
        const test::ToneMeasure m =
            test::MeasureTone(out, c.outputChannels, ch, c.outputRate, 4096);
        EXPECT_NEAR(m.frequency, 1000.0, 2.0);
        EXPECT_NEAR(20 * std::log10(m.rms / expectedRms), 0.0, c.levelTolDb);
    }
    // A mono stream on stereo output is duplicated sample for sample.
    if (c.channels == 1 && c.outputChannels == 2) {
        for (size_t i = 0; i + 1 < out.size(); i += 2) ASSERT_EQ(out[i], out[i + 1]) << i;
    }
    if (c.channels == 2 && c.outputChannels == 1) {
        // The left channel (the tone as sent, not the inverted right) with bit 0 cleared.
        const test::ToneMeasure m = test::MeasureTone(out, 1, 0, c.outputRate, 4096);
        EXPECT_GT(m.rms, 0);
        for (int32_t v : out) ASSERT_EQ(v & 1, 0);
    }
    EXPECT_EQ(rig.hooks.inputs, 1) << "detected once";
    EXPECT_FALSE(rig.input.formatCheckFailed());
}

// Row names become the test names; the last field of each row is the level tolerance in dB.
INSTANTIATE_TEST_SUITE_P(
    Codecs, NetInputStreamStream,
    ::testing::Values(StreamCase{"G711AToStereo", codecs::kG711A, 1, 960, 0, 48000,
                                 Stored(StationKind::Rtp), 8, -1, -1, "", 48000, 2, 1.0},
                      StreamCase{"G711MuToMono", codecs::kG711U, 1, 960, 0, 48000,
                                 Stored(StationKind::Rtp), 0, -1, -1, "", 48000, 1, 1.0},
                      StreamCase{"G722", codecs::kG722, 1, 960, 0, 48000, Stored(StationKind::Rtp),
                                 9, -1, -1, "", 48000, 2, 1.5},
                      StreamCase{"L16Stereo44kTo48k", codecs::kL16, 2, 256, 0, 44100,
                                 Stored(StationKind::Rtp), 10, -1, -1, "", 48000, 2, 0.5},
                      StreamCase{"L16MonoSignalled48k", codecs::kL16, 1, 512, 0, 48000,
                                 Stored(StationKind::Rtp), 11, -1, 1, "", 48000, 2, 0.1},
                      StreamCase{"L16StereoToMono", codecs::kL16, 2, 256, 0, 48000,
                                 Stored(StationKind::Rtp), 10, -1, 1, "", 48000, 1, 0.1},
                      StreamCase{"UlccStereo", codecs::kUlcc, 2, 512, 0, 48000,
                                 Stored(StationKind::Rtp), 22, 0x09, -1, "", 48000, 2, 0.5},
                      StreamCase{"Ulcc24Mono", codecs::kUlcc24, 1, 512, 0, 48000,
                                 Stored(StationKind::Rtp), 22, 0x48, -1, "", 48000, 1, 0.5},
                      StreamCase{"Mp2Stereo", codecs::kMp2, 2, 1152, 9, 48000,
                                 Stored(StationKind::Rtp), 14, -1, -1, "", 48000, 2, 1.0},
                      StreamCase{"Mp2SipSelection", codecs::kMp2, 2, 1152, 9, 48000,
                                 Stored(StationKind::Sip), 96, -1, -1, "MPA", 48000, 2, 1.0},
                      StreamCase{"FlacStereo", codecs::kFlac, 2, 576, 0, 48000,
                                 Stored(StationKind::Rtp), 23, -1, -1, "", 48000, 2, 0.1},
                      StreamCase{"OpusStereo", codecs::kOpusAudio, 2, 960, 10, 48000,
                                 Stored(StationKind::Rtp), 21, -1, -1, "", 48000, 2, 1.0},
                      StreamCase{"OpusTo44k", codecs::kOpusAudio, 2, 960, 10, 48000,
                                 Stored(StationKind::Rtp), 21, -1, -1, "", 44100, 2, 1.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NetInputStreamTest, AdtsAfterMp2IsDetectedAgainAndDecodesNothing) {
    // Four blocks of a constant stereo signal give at least three MP2 packets; the ADTS payload is
    // its header followed by arbitrary bytes.
    PacketSink sink;
    codecs::MainEncoder encoder;
    ASSERT_TRUE(
        encoder.EncoderInit(sink, codecs::kMp2, 48000, 9, true, 1152, Stored(StationKind::Rtp)));
    std::vector<int32_t> block(2 * 1152, 0x10000000);
    for (int i = 0; i < 4; ++i)
        encoder.EncoderConvert(block.data(), static_cast<int>(block.size()));
    ASSERT_GE(sink.packets.size(), 3u);
    const Bytes adts = {0xFF, 0xF1, 0x4C, 0x40, 0x11, 0x22, 0x33, 0x44};

    source.Push(14, sink.packets[0]);
    EXPECT_GT(ReadOne(), 0);
    EXPECT_EQ(format.codec, 0);

    // The first ADTS packet fails the check against MP2, giving no samples and keeping the codec.
    source.Push(14, adts);
    EXPECT_EQ(ReadOne(), 0) << "not decoded";
    EXPECT_TRUE(input.formatCheckFailed());
    EXPECT_EQ(format.codec, 0);

    // After the failed check the next ADTS packet is detected again: the codec changes and the
    // flag clears, but it still gives no samples.
    source.Push(14, adts);
    EXPECT_EQ(ReadOne(), 0) << "no decoder for this one";
    EXPECT_EQ(format.codec, 2);
    EXPECT_FALSE(input.formatCheckFailed());

    // Back to MP2: it does not fit the AAC stream, so it is detected again and played.
    source.Push(14, sink.packets[1]);
    // The first MP2 packet only fails the check; detection and decoding happen on the one after
    // it.
    EXPECT_EQ(ReadOne(), 0);
    source.Push(14, sink.packets[2]);
    EXPECT_GT(ReadOne(), 0);
    EXPECT_EQ(format.codec, 0);
}

TEST_F(NetInputStreamTest, ServerSwitchesToG722AndBackToItsStationCodec) {
    // An AAC server receiving G722 switches away from its station codec.
    source.server = true;
    hooks.own = Own(2, 64, 2, 2, false, 2);
    source.Push(9, Bytes(160, 0));
    ReadOne();
    EXPECT_EQ(hooks.switches, std::vector<bool>{false});

    // The main window took the received format and learns its caller again.
    hooks.own = Own(9, 64, 1, 2, false, 2);
    // Learning starts again so the next packet is detected anew.
    input.SetLearning(true);
    source.Push(9, Bytes(160, 0));
    ReadOne();
    // The own format now matches the G722 caller, so sending is enabled and no switch is added.
    EXPECT_EQ(source.enables, 1);

    input.SetLearning(true);
    source.Push(14, {0xFF, 0xFD, 0xA4, 0x04});
    ReadOne();
    // MP2 from the caller switches back to the station codec.
    EXPECT_EQ(hooks.switches, (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace tavo::net

namespace tavo::net {
namespace {

// A listening side sends its "TS" report instead of the format extension in every 8th packet:
// a stream first seen on such a packet still plays at the rate its earlier packets signalled.
TEST_F(NetInputStreamTest, L16RateComesFromTheStreamsLastFormatExtension) {
    // A real ReorderStore records each packet into stream through Check, as the receive thread
    // would.
    ReorderStore store;
    auto receive = [&](uint16_t seq, const Bytes& extension) {
        // RTP fixed header with the extension bit set, payload type 11 and seq in network order,
        // followed by the extension and 64 payload bytes.
        Bytes d = {0x90, 11, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0, 0,
                   0, 1, 1, 2, 3, 4};
        d.insert(d.end(), extension.begin(), extension.end());
        d.insert(d.end(), 64, 0x10);
        const int slot = store.ChooseSlot();
        std::memcpy(store.Slot(slot), d.data(), d.size());
        // Check must accept the packet with default options and record it in stream.
        ASSERT_TRUE(store.Check(slot, static_cast<int>(d.size()), CheckOptions{}, stream, nullptr));
    };
    // Same 8-byte shape as TaExtension, with 'T','S' in front.
    const Bytes report = {'T', 'S', 0x00, 0x01, 0, 0, 0, 0};
    const Bytes payload(64, 0x10);
    Configure(Stored(StationKind::Rtp), 48000, 2);

    // Packet 7 carries rate code 1; packet 8 carries only the report.
    receive(7, TaExtension(1));
    receive(8, report);
    // Detection sees the report on the current packet, yet takes 48 kHz from packet 7's extension
    // still held by the stream.
    EXPECT_TRUE(Detect(11, payload, report));
    EXPECT_EQ(format.networkInputRate, 48000);

    // A new stream has no format extension yet: the payload type's own rate.
    stream.Clear();
    receive(16, report);
    EXPECT_TRUE(Detect(11, payload, report));
    EXPECT_EQ(format.networkInputRate, 44100);
}

}  // namespace
}  // namespace tavo::net
