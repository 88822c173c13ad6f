// The seam between the codec's packets and the transport stream: what the codec's own RTP
// sender makes gives up exactly the coded frame and its format; the packets made from received
// frames pass the codec's receive checks with the payload type its format detection expects.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codecs/codec_table.h"
#include "core/station_kind.h"
#include "net/reorder_store.h"
#include "net/rtp_sender.h"
#include "srt/rtp_frames.h"

namespace tavo::srt {
namespace {

// Keeps what the sender sends.
class Capture : public net::DatagramTransport {
  public:
    bool SendingEnabled() const override { return true; }
    bool IsServer() const override { return false; }
    void Send(const uint8_t* bytes, size_t length) override {
        packets.emplace_back(bytes, bytes + length);
    }
    net::PeerMinimums Minimums() const override { return {}; }
    std::vector<std::vector<uint8_t>> packets;
};

std::vector<uint8_t> AdtsFrame(int rateIndex, int channels, size_t bytes) {
    std::vector<uint8_t> f(bytes, 0x5A);
    f[0] = 0xFF;
    f[1] = 0xF1;
    f[2] = static_cast<uint8_t>(1 << 6 | rateIndex << 2 | (channels >> 2));
    f[3] = static_cast<uint8_t>((channels & 3) << 6 | (bytes >> 11));
    f[4] = static_cast<uint8_t>(bytes >> 3);
    f[5] = static_cast<uint8_t>((bytes & 7) << 5 | 0x1F);
    f[6] = 0xFC;
    return f;
}

std::vector<uint8_t> Mp2Frame(bool mono) {
    // MPEG-1 Layer II, 192 kbit/s, 48 kHz: 576 bytes.
    std::vector<uint8_t> f(576, 0x11);
    f[0] = 0xFF;
    f[1] = 0xFD;
    f[2] = 0xA4;
    f[3] = mono ? 0xC4 : 0x04;
    return f;
}

struct SenderCase {
    const char* name;
    int encoder;
    int channels;
    int compatibility;
    std::vector<uint8_t> coded;  // what the encoder hands off
    std::vector<uint8_t> frame;  // what must reach the transport stream
    FrameFormat format;
};

TEST(FrameFromRtp, TakesTheCodedFrameOutOfTheCodecsOwnPackets) {
    const std::vector<uint8_t> adts = AdtsFrame(3, 2, 300);
    const std::vector<uint8_t> mp2 = Mp2Frame(true);
    std::vector<uint8_t> opus = {16, 0xFC, 1, 2, 3, 4, 5};  // leading byte, then the packet
    std::vector<uint8_t> pcm(480 * 4, 0x22);
    std::vector<uint8_t> pcm24(240 * 6, 0x33);
    const SenderCase cases[] = {
        {"aac", codecs::kAacLc, 2, 0, adts, adts, {ts::TsAudio::AacAdts, 48000, 2, 0}},
        // The compatibility mode sends format descriptors in the first packets' extension.
        {"aacCompat", codecs::kAacLc, 2, 1, adts, adts, {ts::TsAudio::AacAdts, 48000, 2, 0}},
        {"mp2", codecs::kMp2, 1, 0, mp2, mp2, {ts::TsAudio::Mp2, 48000, 1, 0}},
        {"opus",
         codecs::kOpusAudio,
         2,
         0,
         opus,
         std::vector<uint8_t>(opus.begin() + 1, opus.end()),
         {ts::TsAudio::Opus, 48000, 2, 0}},
        {"l16", codecs::kL16, 2, 0, pcm, pcm, {ts::TsAudio::S302m, 48000, 2, 16}},
        {"l24", codecs::kL24, 2, 0, pcm24, pcm24, {ts::TsAudio::S302m, 48000, 2, 24}},
    };
    for (const SenderCase& c : cases) {
        SCOPED_TRACE(c.name);
        Capture capture;
        net::RtpSender sender;
        net::SenderConfig sc;
        sc.protocol = Stored(StationKind::Srt);
        sc.iEncoder = c.encoder;
        sc.iChannels = c.channels;
        sc.iCompatibility = c.compatibility;
        sc.networkRate = 48000;
        sender.Start(sc, 1234);
        sender.SetTransport(&capture);
        for (int i = 0; i < 4; ++i) sender.SendRtp(c.coded.data(), c.coded.size(), 1024);
        ASSERT_EQ(capture.packets.size(), 4u);
        for (const std::vector<uint8_t>& p : capture.packets) {
            std::span<const uint8_t> frame;
            FrameFormat format;
            ASSERT_EQ(FrameFromRtp(p, frame, format), FrameResult::Frame);
            EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.end()), c.frame);
            EXPECT_EQ(format, c.format);
        }
        // The final packet of a stop carries nothing.
        capture.packets.clear();
        sender.SendFinalPackets();
        for (const std::vector<uint8_t>& p : capture.packets) {
            std::span<const uint8_t> frame;
            FrameFormat format;
            EXPECT_EQ(FrameFromRtp(p, frame, format), FrameResult::Empty);
        }
    }
}

TEST(FrameFromRtp, RefusesWhatTheStreamCannotCarryAndDamagedPackets) {
    Capture capture;
    net::RtpSender sender;
    net::SenderConfig sc;
    sc.protocol = Stored(StationKind::Srt);
    sc.iEncoder = codecs::kG722;
    sender.Start(sc, 1);
    sender.SetTransport(&capture);
    const uint8_t coded[80] = {};
    sender.SendRtp(coded, sizeof coded, 160);
    ASSERT_EQ(capture.packets.size(), 1u);
    std::span<const uint8_t> frame;
    FrameFormat format;
    EXPECT_EQ(FrameFromRtp(capture.packets[0], frame, format), FrameResult::Unsupported);

    std::vector<uint8_t> p = {0x90, 14, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 'T', 'A', 0, 9};
    EXPECT_EQ(FrameFromRtp(p, frame, format), FrameResult::Malformed);  // extension too long
    for (size_t n = 0; n < 12; ++n)
        EXPECT_EQ(FrameFromRtp(std::span<const uint8_t>(p.data(), n), frame, format),
                  FrameResult::Malformed);
}

struct ReceiveCase {
    const char* name;
    ts::TsAudio audio;
    int channels;
    int bits;
    size_t bytes;
    int payloadType;
    size_t packets;
};

// Every packet made from a received frame passes the receive store's check and leaves the
// payload the format detection and the decoders read; long PCM frames are cut at sample
// boundaries, in rising sequence.
TEST(RtpFramer, PacketsPassTheReceiveCheck) {
    const ReceiveCase cases[] = {
        {"aac", ts::TsAudio::AacAdts, 2, 0, 371, 14, 1},
        {"mp2", ts::TsAudio::Mp2, 2, 0, 576, 14, 1},
        {"opus", ts::TsAudio::Opus, 2, 0, 160, 21, 1},
        {"l16", ts::TsAudio::S302m, 2, 16, 1920 * 4, 10, 6},
        {"l24", ts::TsAudio::S302m, 2, 24, 960 * 6, 22, 4},
    };
    for (const ReceiveCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> data(c.bytes);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
        ts::TsFrame f;
        f.audio = c.audio;
        f.channels = c.channels;
        f.bitsPerSample = c.bits;
        f.data = data;
        RtpFramer framer(0x1234);
        net::ReorderStore store;
        net::ReceivedStream stream;
        std::vector<uint8_t> rebuilt;
        const int n = framer.Frame(f, [&](std::span<const uint8_t> p) {
            ASSERT_LE(p.size(), net::MAXUDPRECMSGSIZE);
            const int slot = store.ChooseSlot();
            std::memcpy(store.Slot(slot), p.data(), p.size());
            ASSERT_TRUE(store.Check(slot, static_cast<int>(p.size()), net::CheckOptions{}, stream,
                                    nullptr));
            EXPECT_EQ(stream.payloadType.load(), c.payloadType);
            uint8_t out[net::MAXUDPRECMSGSIZE];
            const int length = store.TakeNext(out);
            ASSERT_GT(length, 0);
            // The store took the MPEG header off; the decoders skip the leading byte.
            const int skip = c.payloadType == 21 || c.payloadType == 22 ? 1 : 0;
            if (c.payloadType == 22) {
                EXPECT_EQ(out[0] >> 6, 2);  // the L24 depth code
            }
            if (c.payloadType == 10) {
                EXPECT_TRUE(stream.extensionPresent.load());  // the rate extension
            }
            rebuilt.insert(rebuilt.end(), out + skip, out + length);
        });
        EXPECT_EQ(static_cast<size_t>(n), c.packets);
        EXPECT_EQ(rebuilt, data);
    }
}

// A coded frame too large for one receive slot is dropped, not cut or overrun.
TEST(RtpFramer, OversizedCodedFrameIsDropped) {
    std::vector<uint8_t> data(RtpFramer::kMaxCodedFrame + 1, 0xAB);
    ts::TsFrame f;
    f.audio = ts::TsAudio::AacAdts;
    f.data = data;
    RtpFramer framer(1);
    EXPECT_EQ(framer.Frame(f, [](std::span<const uint8_t>) { FAIL(); }), 0);
    data.resize(RtpFramer::kMaxCodedFrame);
    f.data = data;
    size_t length = 0;
    EXPECT_EQ(framer.Frame(f, [&](std::span<const uint8_t> p) { length = p.size(); }), 1);
    EXPECT_LE(length, net::MAXUDPRECMSGSIZE);
}

}  // namespace
}  // namespace tavo::srt
