/*
 * Tests RtpSender against a RecordingTransport that keeps every datagram and a FakeMetadataPort
 * that feeds serial bytes, then checks the bytes on the wire. The checks cover the RTP fixed
 * header, the payload type and timestamp step per codec, how the SSRC is derived, compatibility
 * descriptors, the 'TA' format and metadata extensions, the 'TS' reception report and the final
 * packets. The fixture's Start binds the transport before starting the sender, and SendFrames
 * pushes equal dummy frames. Packet fields are then read back with the big- and little-endian
 * helpers. PayloadRuleFor, BuildDescriptors and Pt22HeaderByte are also called directly, without a
 * packet.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/adapter.h"
#include "core/station_kind.h"
#include "net/rtp_sender.h"
#include "support/captured_log.h"

namespace tavo::net {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace codecs;

// Copies each datagram into sent, so tests can inspect packets in send order; the public fields
// let a test switch sending, the server role and the peer minimums between Start calls.
class RecordingTransport : public DatagramTransport {
  public:
    bool SendingEnabled() const override { return enabled; }
    bool IsServer() const override { return server; }
    void Send(const uint8_t* bytes, size_t length) override {
        sent.emplace_back(bytes, bytes + length);
    }
    PeerMinimums Minimums() const override { return minimums; }

    bool enabled = true;
    bool server = false;
    PeerMinimums minimums;
    std::vector<Bytes> sent;
};

// Hands out its pending bytes once, as a serial port read would.
class FakeMetadataPort : public MetadataPort {
  public:
    void Open(const SerialSettings&) override {}
    void Close() override {}
    bool IsOpen() const override { return true; }
    // Copies at most capacity bytes and erases them from pending, so a later call sees only what
    // is left; e.g. with 100 pending bytes and a capacity of 64, the next call finds 36.
    size_t ReadIntake(uint8_t* dest, size_t capacity) override {
        const size_t n = std::min(capacity, pending.size());
        std::memcpy(dest, pending.data(), n);
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(n));
        return n;
    }
    void WriteReceivedMetadata(const uint8_t*, size_t) override {}
    Bytes pending;
};

// Reads a big-endian 16-bit value at offset at, the byte order of the RTP header fields; e.g.
// bytes 0x00 0x02 give 2.
uint16_t Be16(const Bytes& b, size_t at) {
    return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}
uint32_t Be32(const Bytes& b, size_t at) {
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}
// Little-endian read, the order in which the sender writes the SSRC and the descriptor fields, as
// the expected bytes 78 56 34 12 for SSRC 0x12345678 show.
uint32_t Le32(const uint8_t* p) {
    return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
// Bytes of the header extension (its 4-byte header included), 0 when there is none.
size_t ExtensionSize(const Bytes& p) {
    // Bit 0x10 of byte 0 is the RTP extension flag; the word at offset 14 counts 32-bit words
    // after the 4-byte extension header, so a length of 1 gives 8 bytes and 9 gives 40.
    return (p[0] & 0x10) ? 4 + 4 * size_t{Be16(p, 14)} : 0;
}

class RtpSenderTest : public test::CapturedLogTest {
  protected:
    // The transport is set before every Start because a sender without one advances nothing and
    // sends nothing; tick is the SSRC source whenever no password CRC is used.
    void Start(const SenderConfig& c, uint32_t tick = 0x0A0B0C0D) {
        sender.SetTransport(&transport);
        sender.Start(c, tick);
    }
    // Each frame is bytes copies of 0x77 carrying the given sample count; the default 1152 samples
    // step an MP2 timestamp by 2160.
    void SendFrames(int n, int samples = 1152, size_t bytes = 10) {
        const Bytes frame(bytes, 0x77);
        for (int i = 0; i < n; ++i) sender.SendRtp(frame.data(), frame.size(), samples);
    }

    SenderConfig config;
    RecordingTransport transport;
    FakeMetadataPort port;
    RtpSender sender;
};

TEST_F(RtpSenderTest, FirstMp2PacketLayout) {
    // Expected first packet: 0x80 is RTP version 2 without extension, 0x8E is the marker bit plus
    // payload type 14, sequence and timestamp both start at 1, the SSRC follows in little-endian
    // order, and four zero bytes of MPEG header come before the frame.
    Start(config, 0x12345678);
    const Bytes frame = {0xFF, 0xFD, 0x50, 0xC0};
    sender.SendRtp(frame.data(), frame.size(), 1152);
    sender.SendRtp(frame.data(), frame.size(), 1152);
    ASSERT_EQ(transport.sent.size(), 2u);
    const Bytes expected = {0x80, 0x8E, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x78, 0x56,
                            0x34, 0x12, 0,    0,    0,    0,    0xFF, 0xFD, 0x50, 0xC0};
    EXPECT_EQ(transport.sent[0], expected);
    const Bytes& second = transport.sent[1];
    EXPECT_EQ(second[1], 0x0E);  // no marker after the first
    EXPECT_EQ(Be16(second, 2), 2);
    // 1 + 2160: one MP2 frame of 1152 samples moves the timestamp by 2160.
    EXPECT_EQ(Be32(second, 4), 2161u);
    EXPECT_EQ(sender.packetsSent(), 2u);
}

// Rules shown by the rows: compatibility 1 turns payload type 14 into 97 for the Rtp kind but not
// for SipVideo; a SIP payload type of -1 keeps the static type, while a set one is taken, except
// that FLAC keeps 23. For type 14 the increment is the sample count times 1.875 (1152 to 2160,
// 2048 to 3840, 480 to 900, 48 to 90); G.722 steps by half its samples (320 to 160), and the other
// codecs by the sample count itself.
TEST_F(RtpSenderTest, PayloadTypeAndTimestampPerCodec) {
    struct Case {
        int codec;
        int protocol;
        int channels;
        int compatibility;
        int sipPayloadType;
        int samples;
        int payloadType;
        uint32_t increment;
    };
    const Case cases[] = {
        {kMp2, Stored(StationKind::Rtp), 2, 0, -1, 1152, 14, 2160},
        {kMp2, Stored(StationKind::Rtp), 2, 1, -1, 1152, 97, 2160},
        {kAacHeRef, Stored(StationKind::Rtp), 2, 0, -1, 2048, 14, 3840},
        {kFollowCaller, Stored(StationKind::Rtp), 2, 0, -1, 48, 14, 90},
        {kAacHe, Stored(StationKind::Rtp), 2, 1, -1, 2048, 97, 3840},
        {kAacHe, Stored(StationKind::Sip), 2, 0, 96, 2048, 96, 3840},
        {kAacHe, Stored(StationKind::SipVideo), 2, 1, -1, 2048, 14, 3840},
        {kG711A, Stored(StationKind::Rtp), 1, 0, -1, 160, 8, 160},
        {kG711U, Stored(StationKind::Sip), 1, 0, 0, 160, 0, 160},
        {kG722, Stored(StationKind::Rtp), 1, 0, -1, 320, 9, 160},
        {kL16, Stored(StationKind::Rtp), 1, 0, -1, 512, 11, 512},
        {kL16, Stored(StationKind::Rtp), 2, 0, -1, 256, 10, 256},
        {kL16, Stored(StationKind::Sip), 2, 0, 98, 256, 98, 256},
        {kUlcc, Stored(StationKind::Rtp), 2, 0, -1, 512, 22, 512},
        {kL24, Stored(StationKind::Sip), 2, 0, 99, 192, 99, 192},
        {kFlac, Stored(StationKind::Sip), 2, 0, 100, 576, 23, 576},
        {kOpusAudio, Stored(StationKind::Rtp), 2, 0, -1, 960, 21, 960},
        {kOpusVoice, Stored(StationKind::Sip), 1, 0, 111, 480, 111, 480},
        {kFdkAacLd, Stored(StationKind::Rtp), 2, 1, -1, 480, 14, 900},
        {kFdkAacEld, Stored(StationKind::Sip), 2, 0, -1, 480, 14, 900},
        {kFdkAacEld, Stored(StationKind::Sip), 2, 0, 101, 480, 101, 900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "codec " << c.codec << " kind " << c.protocol);
        SenderConfig cfg;
        cfg.iEncoder = c.codec;
        cfg.protocol = c.protocol;
        cfg.iChannels = c.channels;
        cfg.iCompatibility = c.compatibility;
        cfg.sipPayloadType = c.sipPayloadType;
        const PayloadRule rule = PayloadRuleFor(cfg, c.samples);
        EXPECT_EQ(rule.payloadType, c.payloadType);
        EXPECT_EQ(rule.increment, c.increment);
    }
}

// Start is called again for each codec on the same sender, so each pass also checks that Start
// resets sequence and timestamp to 1 before the frames step by the codec's increment.
TEST_F(RtpSenderTest, TimestampsAdvanceBySamplesOfTheCodec) {
    struct Case {
        int codec;
        int samples;
        uint32_t step;
    };
    for (const Case& c : {Case{kG722, 320, 160}, Case{kG711A, 160, 160}, Case{kMp2, 1152, 2160}}) {
        SCOPED_TRACE(c.codec);
        transport.sent.clear();
        config.iEncoder = c.codec;
        config.iChannels = 1;
        Start(config);
        SendFrames(3, c.samples);
        ASSERT_EQ(transport.sent.size(), 3u);
        for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(Be32(transport.sent[i], 4), 1 + i * c.step);
    }
}

// The CRC-32 of the password becomes the SSRC only when sendPassword is set, yet passwordSsrc
// holds it either way; an empty password gives no CRC, so both fall back to the tick.
TEST_F(RtpSenderTest, SsrcFromPasswordOrTick) {
    struct Case {
        const char* name;
        std::string password;
        bool sendPassword;
        uint32_t ssrc;
        uint32_t passwordSsrc;
    };
    constexpr uint32_t kTick = 4242;
    constexpr uint32_t kCrc = 0xCBF43926;  // CRC-32 of "123456789"
    const Case cases[] = {
        {"password sent", "123456789", true, kCrc, kCrc},
        {"password kept for the filter", "123456789", false, kTick, kCrc},
        {"empty password is no CRC", "", true, kTick, kTick},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config.password = c.password;
        config.sendPassword = c.sendPassword;
        Start(config, kTick);
        EXPECT_EQ(sender.ssrc(), c.ssrc);
        EXPECT_EQ(sender.passwordSsrc(), c.passwordSsrc);
    }

    // A new tick starts a new SSRC; the counters run on.
    config.sendPassword = false;
    // The sequence starts at 1, so two frames leave it at 3; DeriveSsrc changes only the SSRC and
    // leaves sequence and timestamp running.
    Start(config, 1);
    SendFrames(2);
    sender.DeriveSsrc(99);
    EXPECT_EQ(sender.ssrc(), 99u);
    EXPECT_EQ(sender.sequence(), 3u);
    EXPECT_EQ(sender.timestamp(), 1u + 2 * 2160);
}

// BuildDescriptors fills two blocks: A describes the requested format (requestMode,
// requestBitrateIndex), B the sender's own encoder, bitrate index and channels. Only the first 24
// bytes carry values.
TEST_F(RtpSenderTest, DescriptorsDescribeRequestAndOwnFormat) {
    config.requestMode = 0;  // MP2
    config.requestBitrateIndex = 7;
    config.forceMonoOutput = 2;
    config.iEncoder = kAacLc;
    config.bitrateIndex = 10;
    config.iChannels = 1;
    // The buffers start uninitialised, so the zero check on bytes 24 to 39 requires
    // BuildDescriptors to write all 40 bytes of each.
    uint8_t a[40], b[40];
    BuildDescriptors(config, a, b);
    const uint8_t expectedA[24] = {0x00, 0x45, 0x00, 0x09, 1,    0,    1, 0,  2, 0, 0x80, 0xBB,
                                   0,    0,    0x00, 0xF4, 0x01, 0x00, 0, 16, 1, 0, 1,    1};
    EXPECT_EQ(0, std::memcmp(a, expectedA, 24));
    const uint8_t expectedB[24] = {0x00, 0x45, 0x00, 0x09, 1,    0,    0, 0,  12, 0, 0x80, 0xBB,
                                   0,    0,    0x00, 0xF4, 0x01, 0x00, 3, 16, 1,  0, 1,    0};
    EXPECT_EQ(0, std::memcmp(b, expectedB, 24));
    for (int i = 24; i < 40; ++i) EXPECT_EQ(a[i] | b[i], 0);

    // Each row fixes the little-endian 16-bit code at bytes 8-9 and the 32-bit rate at bytes 14-17
    // of A and of B, for a request mode and index against an encoder and index.
    struct Case {
        int requestMode;
        int requestIndex;
        int encoder;
        int index;
        uint16_t codeA;
        uint32_t rateA;
        uint16_t codeB;
        uint32_t rateB;
    };
    const Case cases[] = {
        {1, 3, kMp2, 13, 11, 64000, 2, 384000},
        {3, 20, kAacLdOld, 0, 12, 256000, 11, 32000},
        {2, 0, kHqSbr, 4, 0, 16000, 0, 48000},
        {4, 5, kG722, 0, 0, 0, 0, 0},  // unknown request, type without a code: copied
        {1, 2, kOpusAudio, 9, 11, 56000, 11, 56000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "request " << c.requestMode << " encoder " << c.encoder);
        config.requestMode = c.requestMode;
        config.requestBitrateIndex = c.requestIndex;
        config.iEncoder = c.encoder;
        config.bitrateIndex = c.index;
        BuildDescriptors(config, a, b);
        EXPECT_EQ(a[8] | (a[9] << 8), c.codeA);
        EXPECT_EQ(Le32(a + 14), c.rateA);
        EXPECT_EQ(b[8] | (b[9] << 8), c.codeB);
        EXPECT_EQ(Le32(b + 14), c.rateB);
        // Byte 22 of B is set from the encoder for MP2 (1) and kAacLdOld (0); every other encoder
        // copies byte 22 of A.
        EXPECT_EQ(b[22], c.encoder == kMp2 ? 1 : c.encoder == kAacLdOld ? 0 : a[22]);
    }
}

// In compatibility mode every packet uses payload type 97, and packets 2 and 3 carry descriptor A
// and then B as header extension. The descriptor's own first four bytes serve as the extension
// header, so its length word 9 gives 4 + 36 = 40 bytes.
TEST_F(RtpSenderTest, CompatibilityModeSendsDescriptorsInPacketsTwoAndThree) {
    config.iCompatibility = 1;
    Start(config);
    SendFrames(4, 1152, 6);
    ASSERT_EQ(transport.sent.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        const Bytes& p = transport.sent[i];
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(p[1] & 0x7F, 97);
        const bool descriptor = i == 1 || i == 2;
        EXPECT_EQ(ExtensionSize(p), descriptor ? 40u : 0u);
        if (descriptor) {
            EXPECT_EQ(0, std::memcmp(p.data() + 12,
                                     i == 1 ? sender.descriptorA() : sender.descriptorB(), 40));
        }
        // No MPEG audio header with payload type 97: the frame follows at once.
        EXPECT_EQ(p.size(), 12 + ExtensionSize(p) + 6);
    }
}

// 'TA' extension with a one-word body: byte 4 carries a code for rate and channels, and byte 5 is
// non-zero only in the FLAC rows. Neither L16 nor FLAC adds an MPEG header, so the frame starts
// right after the 8 extension bytes.
TEST_F(RtpSenderTest, FormatExtensionCarriesRateAndChannels) {
    struct Case {
        int codec;
        int channels;
        int rate;
        uint8_t byte4;
        uint8_t byte5;
        size_t payloadHeader;
    };
    const Case cases[] = {
        {kL16, 1, 48000, 1, 0, 0},     {kL16, 2, 44100, 0, 0, 0},     {kL16, 2, 88200, 2, 0, 0},
        {kFlac, 2, 96000, 0x23, 2, 0}, {kFlac, 1, 48000, 0x11, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.codec << "/" << c.channels << "/" << c.rate);
        transport.sent.clear();
        config.iEncoder = c.codec;
        config.iChannels = c.channels;
        config.networkRate = c.rate;
        Start(config);
        SendFrames(1, 256, 5);
        const Bytes& p = transport.sent.at(0);
        ASSERT_EQ(ExtensionSize(p), 8u);
        const Bytes ext(p.begin() + 12, p.begin() + 20);
        EXPECT_EQ(ext, (Bytes{'T', 'A', 0, 1, c.byte4, c.byte5, 0, 0}));
        EXPECT_EQ(p.size(), 20 + c.payloadHeader + 5);
    }
}

// Pt22HeaderByte packs codec, channels and rate into one byte; the rows pin its values without
// building a packet.
TEST_F(RtpSenderTest, PayloadType22HeaderByte) {
    struct Case {
        int codec;
        int channels;
        int rate;
        uint8_t expected;
    };
    const Case cases[] = {
        {kL24, 2, 96000, 0x99},     {kUlcc, 1, 44100, 0x00},     {kUlcc, 2, 48000, 0x09},
        {kUlcc24, 2, 192000, 0x69}, {kUlccSpch, 1, 48000, 0x0A}, {kUlcc, 2, 176400, 0x21},
        {kUlcc, 1, 384000, 0x30},   {kUlcc, 1, 32000, 0x08},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Pt22HeaderByte(c.codec, c.channels, c.rate), c.expected)
            << c.codec << " " << c.rate;

    // On the wire: the byte right after the fixed header.
    config.iEncoder = kL24;
    config.iChannels = 2;
    config.networkRate = 96000;
    Start(config);
    SendFrames(1, 192, 4);
    const Bytes& p = transport.sent.at(0);
    // 12 header bytes, the one header byte, then the 4-byte frame; no extension and no MPEG
    // header.
    EXPECT_EQ(p.size(), 12u + 1 + 4);
    EXPECT_EQ(p[12], 0x99);
}

// On the server side every eighth packet carries an 8-byte 'TS' extension with an error count at
// bytes 16-17 and a jitter value at 18-19. Both come from the peer minimums and the playout
// latency. Without a peer both are 0, and 70000 errors clamp to 0xFFFF.
TEST_F(RtpSenderTest, ServerSideReportsReceptionEveryEighthPacket) {
    struct Case {
        const char* name;
        PeerMinimums minimums;
        int latencyMs;
        uint16_t errors;
        uint16_t jitter;
    };
    const Case cases[] = {
        {"no peer", {}, 0, 0, 0},
        {"default latency", {true, 5000, 3}, 0, 3, 100},
        {"measured latency", {true, 5000, 3}, 20, 3, 250},
        {"limited", {true, 4000000, 70000}, 100, 0xFFFF, 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        transport.sent.clear();
        transport.server = true;
        transport.minimums = c.minimums;
        // Latency is set before Start. The two rows with the same minimums differ only in latency:
        // 0 ms reports 100 and 20 ms reports 250.
        sender.SetPlayoutLatencyMs(c.latencyMs);
        Start(config);
        SendFrames(16);
        ASSERT_EQ(transport.sent.size(), 16u);
        for (size_t i = 0; i < 16; ++i) {
            const Bytes& p = transport.sent[i];
            const bool report = (i + 1) % 8 == 0;
            ASSERT_EQ(ExtensionSize(p), report ? 8u : 0u) << i;
            if (!report)
                continue;
            EXPECT_EQ(p[12], 'T');
            EXPECT_EQ(p[13], 'S');
            EXPECT_EQ(Be16(p, 16), c.errors);
            EXPECT_EQ(Be16(p, 18), c.jitter);
            // 20 bytes up to the end of the report, then 4 bytes of MPEG header and the 10-byte
            // frame.
            EXPECT_EQ(p.size(), 20u + 4 + 10);  // then the MPEG header and the frame
        }
    }

    // A calling side never reports.
    transport.sent.clear();
    transport.server = false;
    Start(config);
    SendFrames(8);
    EXPECT_EQ(ExtensionSize(transport.sent.at(7)), 0u);
}

// The 100 pending bytes go out in chunks repeated over four packets: packets 1-4 carry bytes 0-63,
// packets 5-8 carry 64-99, and packet 9 carries none. The extension body is 3 + size/4 words, so
// 64 bytes give 19 words (80 bytes with the header) and 36 bytes give 12 words (52 bytes). Data
// starts at byte 21, after the header fields at 16 to 20.
TEST_F(RtpSenderTest, MetadataGoesOutInChunksOfFourPackets) {
    sender.SetMetadataPort(&port);
    Start(config);
    for (int i = 0; i < 100; ++i) port.pending.push_back(static_cast<uint8_t>(i));
    SendFrames(9);
    ASSERT_EQ(transport.sent.size(), 9u);
    for (size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i + 1);
        const Bytes& p = transport.sent[i];
        const size_t size = i < 4 ? 64 : 36;
        const uint8_t first = i < 4 ? 0 : 64;
        ASSERT_EQ(ExtensionSize(p), 4 + 4 * (3 + size / 4));
        EXPECT_EQ(p[12], 'T');
        EXPECT_EQ(p[13], 'A');
        EXPECT_EQ(p[16], 0);  // no earlier extension
        EXPECT_EQ(Be16(p, 17), size);
        EXPECT_EQ(p[19], i < 4 ? 0 : 1);  // counter / 4
        EXPECT_EQ(p[20], 0);              // serial data
        for (size_t k = 0; k < size; ++k) ASSERT_EQ(p[21 + k], first + k);
        // MPEG header and frame follow the extension.
        EXPECT_EQ(p.size(), 12 + ExtensionSize(p) + 4 + 10);
    }
    EXPECT_EQ(ExtensionSize(transport.sent[8]), 0u);
    const std::string log = LogContents();
    EXPECT_NE(log.find("send 64 bytes metadata"), std::string::npos);
    EXPECT_NE(log.find("send 36 bytes metadata"), std::string::npos);
}

// Bytes that arrive after packet 1 are not added to the running chunk: packets 2-4 repeat the 10
// bytes read before packet 1, and the 20 new bytes appear from packet 5, so the port is read only
// when a chunk begins.
TEST_F(RtpSenderTest, MetadataArrivingMidChunkWaitsForTheNextChunk) {
    sender.SetMetadataPort(&port);
    Start(config);
    port.pending.assign(10, 0x01);
    SendFrames(1);
    port.pending.assign(20, 0x02);
    SendFrames(7);
    ASSERT_EQ(transport.sent.size(), 8u);
    for (size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i + 1);
        const Bytes& p = transport.sent[i];
        EXPECT_EQ(Be16(p, 17), i < 4 ? 10 : 20);
        EXPECT_EQ(p[21], i < 4 ? 0x01 : 0x02);
    }
}

TEST_F(RtpSenderTest, MetadataReplacesOtherExtensionsButKeepsByteFour) {
    // Format extension: its rate code stays in byte 4.
    sender.SetMetadataPort(&port);
    config.iEncoder = kL16;
    config.networkRate = 48000;
    Start(config);
    port.pending = {1, 2, 3};
    SendFrames(1, 512, 4);
    // Three data bytes fit the 3 + 3/4 = 3 words of the body, so the extension is 16 bytes. Byte
    // 16, 0 when no other extension exists, here holds 1, the format extension's byte 4. L16 adds
    // no MPEG header.
    Bytes p = transport.sent.at(0);
    EXPECT_EQ(p[13], 'A');
    EXPECT_EQ(p[15], 3);
    EXPECT_EQ(p[16], 1);
    EXPECT_EQ(Be16(p, 17), 3);
    EXPECT_EQ(p.size(), 12u + 16 + 4);

    // Receive report on packet 8 of a server side: replaced by the metadata.
    transport.sent.clear();
    transport.server = true;
    transport.minimums = {true, 0, 0};
    config.iEncoder = kMp2;
    // Packet 8 of a server side would carry the 'TS' report; metadata queued just before it takes
    // its place, here with one byte.
    Start(config);
    SendFrames(7);
    port.pending = {9};
    SendFrames(1);
    p = transport.sent.at(7);
    EXPECT_EQ(p[13], 'A');
    EXPECT_EQ(Be16(p, 17), 1);
}

// The Udp kind sends the frame bytes alone, with no RTP header, and leaves sequence and timestamp
// at 1.
TEST_F(RtpSenderTest, RawUdpSendsTheCodedBytesAlone) {
    config.protocol = Stored(StationKind::Udp);
    Start(config);
    const Bytes frame = {1, 2, 3, 4, 5};
    sender.SendRtp(frame.data(), frame.size(), 1152);
    ASSERT_EQ(transport.sent.size(), 1u);
    EXPECT_EQ(transport.sent[0], frame);
    EXPECT_EQ(sender.sequence(), 1u);
    EXPECT_EQ(sender.timestamp(), 1u);
}

// Start runs without SetTransport: SendRtp advances nothing and SendFinalPackets sends nothing.
TEST_F(RtpSenderTest, WithoutTransportNothingHappens) {
    sender.Start(config, 5);
    SendFrames(3);
    EXPECT_EQ(sender.sequence(), 1u);
    EXPECT_EQ(sender.timestamp(), 1u);
    sender.SendFinalPackets();
    EXPECT_EQ(sender.packetsSent(), 0u);
}

TEST_F(RtpSenderTest, DisabledSendingStillAdvancesCounters) {
    // Level 3 does log sends, as the check after re-enabling shows, so the missing send line while
    // disabled is a real check.
    LogConfig::SetLevel(3);
    transport.enabled = false;
    Start(config);
    SendFrames(2);
    EXPECT_TRUE(transport.sent.empty());
    // Sending is disabled, yet sequence and timestamp still step. The marker is tied to sequence
    // 1, so the first packet actually sent (sequence 3) has no marker.
    EXPECT_EQ(sender.sequence(), 3u);
    EXPECT_EQ(sender.timestamp(), 1u + 2 * 2160);
    EXPECT_EQ(LogContents().find("send rtp.seq:"), std::string::npos);

    transport.enabled = true;
    SendFrames(1);
    ASSERT_EQ(transport.sent.size(), 1u);
    EXPECT_EQ(transport.sent[0][1], 0x0E);  // the marker belongs to sequence 1 only
    EXPECT_NE(LogContents().find("send rtp.seq:3"), std::string::npos);
}

// In compatibility mode the final packets are two 56-byte packets: 12 header bytes, 40 descriptor
// bytes and 4 zero bytes. Each has the extension bit (0x90) and payload type 97 without marker.
// Both reuse sequence 5 and the timestamp the next frame would take (1 + 4 * 2160), and the
// sequence stays at 5. The first has 0xFFFF at descriptor bytes 8-9 and 1 at byte 6; the second
// has 24 and 0.
TEST_F(RtpSenderTest, FinalPackets) {
    // Compatibility mode: two stop descriptors on the same sequence number.
    config.iCompatibility = 1;
    Start(config);
    SendFrames(4);
    transport.sent.clear();
    sender.SendFinalPackets();
    ASSERT_EQ(transport.sent.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const Bytes& p = transport.sent[i];
        ASSERT_EQ(p.size(), 56u);
        EXPECT_EQ(p[0], 0x90);
        EXPECT_EQ(p[1], 97);
        EXPECT_EQ(Be16(p, 2), 5);
        EXPECT_EQ(Be32(p, 4), 1u + 4 * 2160);
        EXPECT_EQ(Le32(p.data() + 8), sender.ssrc());
        EXPECT_EQ(p[20] | (p[21] << 8), i == 0 ? 0xFFFF : 24);
        EXPECT_EQ(p[12 + 6], i == 0 ? 1 : 0);  // A and B otherwise as built
        EXPECT_EQ(Be32(p, 52), 0u);
    }
    EXPECT_EQ(sender.sequence(), 5u);

    // Plain RTP kinds: one empty packet; other kinds nothing.
    struct Case {
        int protocol;
        size_t packets;
    };
    // Only the Rtp, MulticastSource and ScAvRtp kinds end with one 16-byte packet (fixed header
    // plus MPEG header) on sequence 3, the one after two frames; Sip, Udp and Tavo send nothing.
    for (const Case& c :
         {Case{Stored(StationKind::Rtp), 1}, Case{Stored(StationKind::MulticastSource), 1},
          Case{Stored(StationKind::ScAvRtp), 1}, Case{Stored(StationKind::Sip), 0},
          Case{Stored(StationKind::Udp), 0}, Case{Stored(StationKind::Tavo), 0}}) {
        SCOPED_TRACE(c.protocol);
        transport.sent.clear();
        SenderConfig plain;
        plain.protocol = c.protocol;
        Start(plain);
        SendFrames(2);
        transport.sent.clear();
        sender.SendFinalPackets();
        ASSERT_EQ(transport.sent.size(), c.packets);
        if (c.packets) {
            EXPECT_EQ(transport.sent[0].size(), 16u);  // header and the MPEG header only
            EXPECT_EQ(Be16(transport.sent[0], 2), 3);
        }
    }
}

}  // namespace
}  // namespace tavo::net
