// AAC between the codec and ffmpeg. The codec sends AAC as ADTS or LOAS frames behind the
// four-byte MPEG audio header on payload type 14, which no SDP can describe to ffmpeg (it would
// take them for MPEG layer I-III). So the test stands in for ffmpeg's network side: it captures
// the codec's packets and hands the frames to ffmpeg as a file, and it sends the frames of a
// file ffmpeg coded to a listening codec as packets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "integration/ffmpeg_peer.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using test::FfmpegPeer;

constexpr size_t kRtpHeader = 12;
constexpr size_t kMpegAudioHeader = 4;
constexpr int kMpaPayloadType = 14;

enum class Framing { kAdts, kLoas };

// Length of the frame that starts at `b` (header included), 0 when no frame starts there or
// it does not fit in `size` bytes.
size_t FrameLength(const uint8_t* b, size_t size, Framing framing) {
    size_t length = 0;
    if (framing == Framing::kAdts) {
        if (size < 7 || b[0] != 0xFF || (b[1] & 0xF0) != 0xF0)
            return 0;
        length = (static_cast<size_t>(b[3] & 0x03) << 11) | (static_cast<size_t>(b[4]) << 3) |
                 (b[5] >> 5);
        if (length < 7)
            return 0;
    } else {
        if (size < 3 || b[0] != 0x56 || (b[1] & 0xE0) != 0xE0)
            return 0;
        length = 3 + ((static_cast<size_t>(b[1] & 0x1F) << 8) | b[2]);
    }
    return length <= size ? length : 0;
}

// Number of whole frames that exactly fill `bytes`; -1 when they do not.
int CountFrames(const uint8_t* bytes, size_t size, Framing framing) {
    int frames = 0;
    for (size_t at = 0; at < size; ++frames) {
        const size_t length = FrameLength(bytes + at, size - at, framing);
        if (length == 0)
            return -1;
        at += length;
    }
    return frames;
}

uint16_t Be16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
uint32_t Be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// MSB-first bit reader over a byte range; reads past the end give zeros and set `overrun`.
class BitReader {
  public:
    BitReader(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}
    uint32_t Read(int bits) {
        uint32_t v = 0;
        for (int i = 0; i < bits; ++i, ++at_) {
            const size_t byte = at_ >> 3;
            if (byte >= size_) {
                overrun = true;
                v <<= 1;
                continue;
            }
            v = (v << 1) | ((bytes_[byte] >> (7 - (at_ & 7))) & 1u);
        }
        return v;
    }
    size_t position() const { return at_; }
    void Seek(size_t bit) { at_ = bit; }
    bool overrun = false;

  private:
    const uint8_t* bytes_;
    size_t size_;
    size_t at_ = 0;
};

constexpr int kAacRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                               22050, 16000, 12000, 11025, 8000,  7350};

// The decoder configuration of a low-delay stream (object types 23 and 39 without SBR).
struct DecoderConfig {
    std::string bytes;  // padded to whole bytes
    int rate = 0;
    int channels = 0;
};

// Reads the configuration inline in a stream mux header; false for anything else.
bool ReadLowDelayConfig(BitReader& r, DecoderConfig& config) {
    const size_t start = r.position();
    int type = static_cast<int>(r.Read(5));
    if (type == 31)
        type = 32 + static_cast<int>(r.Read(6));
    const uint32_t rateIndex = r.Read(4);
    config.rate = rateIndex == 15 ? static_cast<int>(r.Read(24))
                                  : (rateIndex < 13 ? kAacRates[rateIndex] : 0);
    config.channels = static_cast<int>(r.Read(4));
    if (type == 23) {
        r.Read(1);  // frame length
        if (r.Read(1))
            r.Read(14);  // core coder delay
        if (r.Read(1))
            r.Read(4);  // resilience flags, extension
    } else if (type == 39) {
        r.Read(4);  // frame length, resilience flags
        if (r.Read(1))
            return false;  // low-delay SBR
        for (uint32_t ext = r.Read(4); ext != 0 && !r.overrun; ext = r.Read(4)) {
            uint32_t length = r.Read(4);
            if (length == 15)
                length += r.Read(8);
            if (length == 15 + 255)
                length += r.Read(16);
            for (uint32_t i = 0; i < length; ++i) r.Read(8);
        }
    } else {
        return false;
    }
    r.Read(2);  // error protection
    const size_t bits = r.position() - start;
    BitReader copy = r;
    copy.Seek(start);
    config.bytes.clear();
    for (size_t done = 0; done < bits; done += 8) {
        const int n = static_cast<int>(std::min<size_t>(8, bits - done));
        config.bytes.push_back(static_cast<char>(copy.Read(n) << (8 - n)));
    }
    return !r.overrun && config.rate > 0 && config.channels > 0;
}

// The access units of a LOAS stream with one program and layer and the configuration inline
// (as a low-delay encoder writes it); false for anything else.
bool UnpackLoas(const std::string& stream, DecoderConfig& config, std::vector<std::string>& units) {
    const auto* b = reinterpret_cast<const uint8_t*>(stream.data());
    bool haveConfig = false;
    for (size_t at = 0; at < stream.size();) {
        const size_t length = FrameLength(b + at, stream.size() - at, Framing::kLoas);
        if (length == 0)
            return false;
        BitReader r(b + at + 3, length - 3);
        at += length;
        if (r.Read(1) == 0) {  // a new stream mux header
            if (r.Read(1) != 0)
                return false;  // mux version 1
            r.Read(1);         // same time framing
            if (r.Read(6) != 0 || r.Read(4) != 0 || r.Read(3) != 0)
                return false;  // more than one subframe, program or layer
            if (!ReadLowDelayConfig(r, config) || r.Read(3) != 0)
                return false;  // a frame length type other than variable
            r.Read(8);         // buffer fullness
            if (r.Read(1))
                return false;  // other data
            if (r.Read(1))
                r.Read(8);  // checksum
            haveConfig = true;
        }
        if (!haveConfig)
            return false;
        size_t payload = 0;
        for (uint32_t part = 255; part == 255;) payload += part = r.Read(8);
        std::string unit(payload, '\0');
        for (char& c : unit) c = static_cast<char>(r.Read(8));
        if (r.overrun)
            return false;
        units.push_back(std::move(unit));
    }
    return haveConfig;
}

// A Matroska file of one AAC track: the smallest container that gives ffmpeg a decoder
// configuration and raw access units. Every size is written in eight bytes.
std::string Element(uint32_t id, const std::string& payload) {
    std::string e;
    for (int shift = 24; shift >= 0; shift -= 8)
        if ((id >> shift) != 0)
            e.push_back(static_cast<char>(id >> shift));
    e.push_back('\x01');
    for (int shift = 48; shift >= 0; shift -= 8)
        e.push_back(static_cast<char>(static_cast<uint64_t>(payload.size()) >> shift));
    return e + payload;
}
std::string UintElement(uint32_t id, uint32_t value) {
    std::string v;
    for (int shift = 24; shift >= 0; shift -= 8) v.push_back(static_cast<char>(value >> shift));
    return Element(id, v);
}
std::string MatroskaAac(const DecoderConfig& config, const std::vector<std::string>& units,
                        double msPerUnit) {
    const std::string header = Element(
        0x1A45DFA3, UintElement(0x4286, 1) + UintElement(0x42F7, 1) + UintElement(0x42F2, 4) +
                        UintElement(0x42F3, 8) + Element(0x4282, "matroska") +
                        UintElement(0x4287, 4) + UintElement(0x4285, 2));
    const std::string info = Element(0x1549A966, UintElement(0x2AD7B1, 1000000));  // 1 ms
    const double rate = config.rate;
    uint64_t rateBits = 0;
    std::memcpy(&rateBits, &rate, sizeof rateBits);
    std::string rateBytes;
    for (int shift = 56; shift >= 0; shift -= 8)
        rateBytes.push_back(static_cast<char>(rateBits >> shift));
    const std::string audio = Element(
        0xE1, Element(0xB5, rateBytes) + UintElement(0x9F, static_cast<uint32_t>(config.channels)));
    const std::string track =
        Element(0xAE, UintElement(0xD7, 1) + UintElement(0x73C5, 1) + UintElement(0x83, 2) +
                          Element(0x86, "A_AAC") + Element(0x63A2, config.bytes) + audio);
    std::string blocks = UintElement(0xE7, 0);
    for (size_t i = 0; i < units.size(); ++i) {
        const auto ms = static_cast<int16_t>(std::lround(static_cast<double>(i) * msPerUnit));
        std::string block = "\x81";
        block.push_back(static_cast<char>(ms >> 8));
        block.push_back(static_cast<char>(ms));
        block.push_back('\x80');
        blocks += Element(0xA3, block + units[i]);
    }
    return header +
           Element(0x18538067, info + Element(0x1654AE6B, track) + Element(0x1F43B675, blocks));
}

// A UDP socket on loopback, closed with the object.
class UdpSocket {
  public:
    explicit UdpSocket(int port) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
        timeval tv{0, 200000};
        if (fd_ >= 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~UdpSocket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    bool ok() const { return fd_ >= 0; }
    // One datagram, empty after a fifth of a second without one.
    std::vector<uint8_t> Receive() {
        std::vector<uint8_t> buffer(65536);
        const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return buffer;
    }
    bool SendTo(int port, const std::vector<uint8_t>& bytes) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a),
                        sizeof a) == static_cast<ssize_t>(bytes.size());
    }

  private:
    int fd_ = -1;
};

// The level of a measured tone against the expected one, in dB.
double LevelDb(double rms, double expected) {
    return 20 * std::log10(rms / expected);
}

// A stream the codec sends and ffmpeg decodes.
struct SendCase {
    const char* name;
    int codec;
    int bitrateIndex;  // into 16, 20, 24, 32, 48, 56, 64, 80, 96, ... kbit/s
    int channels;
    Framing framing;
    int decodedRate;  // what ffmpeg must decode to
    int decodedChannels;
    int port;  // the codec binds two higher
};

void PrintTo(const SendCase& c, std::ostream* os) {
    *os << c.name;
}

const SendCase kSendCases[] = {
    {"AacLc", 2, 8, 1, Framing::kAdts, 48000, 1, 29000},
    {"AacLcStereo", 2, 8, 2, Framing::kAdts, 48000, 2, 29010},
    {"HeAac", 3, 6, 2, Framing::kAdts, 48000, 2, 29020},
    {"HeAacV2", 4, 3, 2, Framing::kAdts, 48000, 2, 29030},
    // ADTS cannot say that no parametric stereo will follow, so ffmpeg decodes mono HE-AAC to
    // two channels.
    {"HeAacMono", 3, 6, 1, Framing::kAdts, 48000, 2, 29070},
    {"FdkAacLc", 22, 8, 1, Framing::kAdts, 48000, 1, 29040},
    {"FdkAacLd", 23, 8, 1, Framing::kLoas, 48000, 1, 29050},
    {"FdkAacEld", 24, 8, 1, Framing::kLoas, 48000, 1, 29060},
};

class FfmpegDecodesOurAac : public FfmpegPeer, public ::testing::WithParamInterface<SendCase> {};

// About four seconds of the codec's stream, captured packet by packet: every packet must be
// payload type 14 with a zero MPEG audio header and carry whole frames, with consecutive
// sequence numbers and one timestamp step per frame. ffmpeg then decodes the frames, and the
// timestamps must account for exactly the samples it decoded.
TEST_P(FfmpegDecodesOurAac, ToneArrivesAtItsRateFrequencyAndLevel) {
    const SendCase& c = GetParam();
    UdpSocket socket(c.port);
    ASSERT_TRUE(socket.ok()) << "port " << c.port;

    const std::string sup = tmp / "cfg/sender.sup";
    WriteStation(sup, "127.0.0.1:" + std::to_string(c.port), 0x20, c.codec, c.bitrateIndex,
                 c.channels);
    auto codec = Start({"--input-device", "tone:1000", "--output-device", "null", sup}, "sender");

    std::string frames;
    int frameCount = 0, packets = 0;
    uint16_t lastSequence = 0;
    uint32_t firstTimestamp = 0, lastTimestamp = 0;
    int framesBeforeLast = 0;  // frames in all packets but the last
    std::optional<uint32_t> ticksPerFrame;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline &&
           (packets == 0 || lastTimestamp - firstTimestamp < 4 * 90000)) {
        const std::vector<uint8_t> p = socket.Receive();
        if (p.empty())
            continue;
        ASSERT_GE(p.size(), kRtpHeader + kMpegAudioHeader);
        ASSERT_EQ(p[0] & 0xC0, 0x80) << "RTP version";
        ASSERT_EQ(p[1] & 0x7F, kMpaPayloadType);
        size_t at = kRtpHeader + 4 * (p[0] & 0x0F);
        if (p[0] & 0x10) {
            ASSERT_GE(p.size(), at + 4);
            at += 4 + 4 * static_cast<size_t>(Be16(&p[at + 2]));
        }
        ASSERT_GE(p.size(), at + kMpegAudioHeader);
        EXPECT_EQ(Be32(&p[at]), 0u) << "MPEG audio header of packet " << packets;
        at += kMpegAudioHeader;
        const int n = CountFrames(&p[at], p.size() - at, c.framing);
        ASSERT_GT(n, 0) << "packet " << packets << " of " << p.size() - at
                        << " bytes does not hold whole frames";
        const uint16_t sequence = Be16(&p[2]);
        const uint32_t timestamp = Be32(&p[4]);
        if (packets == 0) {
            firstTimestamp = timestamp;
        } else {
            ASSERT_EQ(sequence, static_cast<uint16_t>(lastSequence + 1));
            const uint32_t step = timestamp - lastTimestamp;
            const int previousFrames = frameCount - framesBeforeLast;
            ASSERT_EQ(step % previousFrames, 0u);
            if (!ticksPerFrame)
                ticksPerFrame = step / previousFrames;
            ASSERT_EQ(step / previousFrames, *ticksPerFrame) << "packet " << packets;
        }
        framesBeforeLast = frameCount;
        frameCount += n;
        lastSequence = sequence;
        lastTimestamp = timestamp;
        frames.append(reinterpret_cast<const char*>(&p[at]), p.size() - at);
        ++packets;
    }
    codec->Signal(SIGTERM);
    EXPECT_EQ(codec->WaitExit(10s), std::optional<int>(0));
    ASSERT_TRUE(ticksPerFrame.has_value()) << test::ReadFileBytes(tmp / "sender.stderr");
    ASSERT_GE(lastTimestamp - firstTimestamp, 4u * 90000) << "stream too short";

    // ffmpeg reads ADTS as it is. Its LOAS reader takes the configuration but its decoder
    // then fails on the low-delay frame syntax ("Sample rate 0 invalid"), although it decodes
    // the same access units from a container that carries the configuration out of band.
    std::string coded = tmp / "stream.aac";
    if (c.framing == Framing::kLoas) {
        DecoderConfig config;
        std::vector<std::string> units;
        ASSERT_TRUE(UnpackLoas(frames, config, units)) << "not a single-layer LOAS stream";
        ASSERT_EQ(static_cast<int>(units.size()), frameCount);
        coded = tmp / "stream.mkv";
        frames = MatroskaAac(config, units, *ticksPerFrame / 90.0);
    }
    const std::string decoded = tmp / "decoded.wav";
    test::WriteFileBytes(coded, frames);
    auto ff = StartFfmpeg({"-i", coded, "-bitexact", decoded});
    ASSERT_EQ(ff->WaitExit(20s), std::optional<int>(0)) << Diagnostics("sender");
    // Without an index, the ADTS reader guesses the duration from the first frames.
    const std::string log = FfmpegLog();
    for (size_t at = log.find("[warning]"); at != std::string::npos;
         at = log.find("[warning]", at + 1))
        EXPECT_EQ(log.compare(at, 43, "[warning] Estimating duration from bitrate,"), 0) << log;
    EXPECT_EQ(log.find("[error]"), std::string::npos) << log;

    int channels = 0, rate = 0;
    const std::vector<int32_t> all = ReadWav(decoded, channels, rate);
    ASSERT_EQ(rate, c.decodedRate) << Diagnostics("sender");
    ASSERT_EQ(channels, c.decodedChannels) << Diagnostics("sender");
    // The RTP clock runs at 90 kHz whatever the audio rate.
    const double decodedSamples = static_cast<double>(all.size()) / channels;
    EXPECT_NEAR(decodedSamples / frameCount, *ticksPerFrame * rate / 90000.0, 0.5)
        << frameCount << " frames decoded to " << decodedSamples << " samples";

    const std::vector<int32_t> tail = ReadWav(decoded, channels, rate, 1.5);
    for (int ch = 0; ch < channels; ++ch) {
        const test::ToneMeasure m = test::MeasureTone(tail, channels, ch, rate, 0);
        EXPECT_NEAR(m.frequency, 1000, 10) << "channel " << ch;
        EXPECT_NEAR(LevelDb(m.rms, test::kOwnToneRms), 0, 1.5) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, FfmpegDecodesOurAac, ::testing::ValuesIn(kSendCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The ADTS frames of a file, each with its header.
std::vector<std::string> SplitAdts(const std::string& bytes) {
    std::vector<std::string> frames;
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    for (size_t at = 0; at < bytes.size();) {
        const size_t length = FrameLength(b + at, bytes.size() - at, Framing::kAdts);
        if (length == 0)
            break;
        frames.push_back(bytes.substr(at, length));
        at += length;
    }
    return frames;
}

class OurCodecDecodesFfmpegAac : public FfmpegPeer {};

// ffmpeg's own AAC-LC encoder against the codec's decoder: the frames of its ADTS file go
// out one per packet, in real time, to a station that follows the caller's format. ffmpeg's
// packets would be RFC 3640 on a dynamic payload type, which a plain listener does not take.
TEST_F(OurCodecDecodesFfmpegAac, ToneArrivesAtItsFrequencyAndLevel) {
    constexpr int kPort = 29200;
    const std::string adts = tmp / "ffmpeg.aac";
    auto encode = StartFfmpeg({"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000", "-t",
                               "15", "-c:a", "aac", "-b:a", "128k", "-f", "adts", adts});
    ASSERT_EQ(encode->WaitExit(20s), std::optional<int>(0)) << FfmpegLog();
    const std::vector<std::string> frames = SplitAdts(test::ReadFileBytes(adts));
    // 15 s of 1024-sample frames at 48 kHz.
    ASSERT_GE(frames.size(), 700u);

    const std::string sup = tmp / "cfg/listener.sup";
    const std::string played = tmp / "played.wav";
    WriteStation(sup, ":" + std::to_string(kPort), 0x20, 254, 0, 1);
    auto codec =
        Start({"--input-device", "null", "--output-device", "file:" + played, sup}, "listener");
    ASSERT_TRUE(WaitFor([&] {
        return LogHas(tmp / "cfg/settings/listener/TavoLog.txt", "End StartUDPAudio");
    })) << Diagnostics("listener");

    std::atomic<bool> stop{false};
    std::thread sender([&] {
        UdpSocket socket(0);
        if (!socket.ok())
            return;
        const uint32_t ssrc = 0x5EEDF00D;
        const auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < frames.size() && !stop; ++i) {
            std::vector<uint8_t> p(kRtpHeader + kMpegAudioHeader);
            p[0] = 0x80;
            p[1] = static_cast<uint8_t>(kMpaPayloadType | (i == 0 ? 0x80 : 0));
            const auto sequence = static_cast<uint16_t>(1 + i);
            const auto timestamp = static_cast<uint32_t>(i * 1920);  // 1024 samples at 90 kHz
            p[2] = static_cast<uint8_t>(sequence >> 8);
            p[3] = static_cast<uint8_t>(sequence);
            for (int k = 0; k < 4; ++k) {
                p[4 + k] = static_cast<uint8_t>(timestamp >> (24 - 8 * k));
                p[8 + k] = static_cast<uint8_t>(ssrc >> (24 - 8 * k));
            }
            p.insert(p.end(), frames[i].begin(), frames[i].end());
            socket.SendTo(kPort, p);
            std::this_thread::sleep_until(
                start +
                std::chrono::microseconds(static_cast<int64_t>((i + 1) * 1024) * 1000000 / 48000));
        }
    });

    const bool detected =
        WaitFor([&] { return LogHas(tmp / "listener.stderr", "rx codec 2 48000 Hz 1 ch"); }, 10s);
    if (detected)
        std::this_thread::sleep_for(2500ms);
    codec->Signal(SIGTERM);
    EXPECT_EQ(codec->WaitExit(10s), std::optional<int>(0));
    stop = true;
    sender.join();
    ASSERT_TRUE(detected) << Diagnostics("listener");

    int channels = 0, rate = 0;
    const std::vector<int32_t> tail = ReadWav(played, channels, rate, 1.0);
    ASSERT_GT(channels, 0);
    for (int ch = 0; ch < channels; ++ch) {
        const test::ToneMeasure m = test::MeasureTone(tail, channels, ch, rate, 0);
        EXPECT_NEAR(m.frequency, 1000, 10) << "channel " << ch << "\n" << Diagnostics("listener");
        EXPECT_NEAR(LevelDb(m.rms, test::kFfmpegToneRms), 0, 1.5) << "channel " << ch;
    }
}

}  // namespace
}  // namespace tavo
