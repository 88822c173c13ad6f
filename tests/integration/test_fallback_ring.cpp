// The fallback ring of a running codec: what it played in its last seconds is in the ring's
// file after a SIGTERM, at the ring's write position, and the next start continues the ring.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "integration/studio_fixture.h"
#include "recording/fifo_layout.h"
#include "recording/fifo_ring.h"
#include "support/tone_measure.h"

namespace tavo::test {
namespace {

using namespace std::chrono_literals;

bool UdpPortFree(int port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// An even port with the next one free too (RTP and its companion), away from the fixed ports
// of other tests.
int FreeRtpPort() {
    for (int p = 40000 + static_cast<int>(::getpid() % 1000) * 8; p < 60000; p += 2)
        if (UdpPortFree(p) && UdpPortFree(p + 1))
            return p;
    return 0;
}

// count bytes of a file from offset at.
std::string ReadRange(const std::string& path, uint64_t at, uint64_t count) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(at));
    std::string bytes(static_cast<size_t>(count), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    bytes.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return bytes;
}

uint32_t Le32(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
    return v;
}

class FallbackRing : public StudioTest {};

TEST_F(FallbackRing, LastSecondsBeforeSigtermAreInTheRing) {
    const int port = FreeRtpPort();
    ASSERT_NE(port, 0);
    ::mkdir((tmp / "cfg").c_str(), 0700);
    const std::string listener = tmp / "cfg/listener.sup";
    const std::string caller = tmp / "cfg/caller.sup";
    // The listener plays the caller's tone and keeps what it plays in a ring of one hour.
    WriteStation(listener, ":" + std::to_string(port), 0x20, 254, 0, 1, [](Settings& s) {
        s.FifoOn = 1;
        s.FifoRepeatHours = 1;
    });
    WriteStation(caller, "127.0.0.1:" + std::to_string(port), 0x20, 10, 0, 2);
    const std::string listenerLog = tmp / "cfg/settings/listener/TavoLog.txt";
    const std::string ring = tmp / "cfg/settings/listener/fifo.w64";
    // The listener's output is a file: the ring must hold what it played, to its end.
    const std::string played = tmp / "listener.wav";
    auto l = Start({"--input-device", "tone:440", "--output-device", "file:" + played, listener},
                   "listener");
    ASSERT_TRUE(WaitFor([&] { return LogHas(listenerLog, "End StartUDPAudio"); }))
        << ReadFileBytes(tmp / "listener.stderr");
    auto k = Start({"--input-device", "tone:1000", "--output-device", "null", caller}, "caller");
    ASSERT_TRUE(WaitFor([&] { return LogHas(tmp / "listener.stderr", "rx codec 10 "); }, 15s))
        << ReadFileBytes(tmp / "listener.stderr");
    // About eight seconds of the tone: one chunk of the ring's staging (5.46 s) and half of the
    // next, which only the close writes.
    std::this_thread::sleep_for(8s);
    l->Signal(SIGTERM);
    EXPECT_EQ(l->WaitExit(10s), std::optional<int>(0));
    k->Signal(SIGTERM);
    EXPECT_EQ(k->WaitExit(10s), std::optional<int>(0));

    const std::string state = ReadFileBytes(recording::FifoRing::StatePath(ring));
    recording::FifoState s;
    ASSERT_TRUE(recording::ParseFifoState(reinterpret_cast<const uint8_t*>(state.data()),
                                          state.size(), &s));
    ASSERT_EQ(std::filesystem::file_size(ring), recording::FifoFileBytes(s.dataBytes));
    const std::string header = ReadRange(ring, 0, 104);
    ASSERT_EQ(header.size(), 104u);
    const int channels = static_cast<int>(Le32(header, 64) >> 16);
    const int rate = static_cast<int>(Le32(header, 68));
    ASSERT_EQ(rate, s.rate);
    ASSERT_EQ(channels, s.channels);
    // The ring is new and holds all that was played, the last chunk's seconds too.
    int playedChannels = 0, playedRate = 0;
    const size_t playedFrames = ReadWav(played, playedChannels, playedRate).size() /
                                static_cast<size_t>(std::max(playedChannels, 1));
    ASSERT_EQ(playedRate, rate);
    const double ringSeconds = static_cast<double>(s.writePosition) / (2.0 * channels * rate);
    EXPECT_NEAR(ringSeconds, static_cast<double>(playedFrames) / rate, 0.25);
    // Its audio ends at the write position, the tone's ~5 s just before it.
    const uint64_t span = static_cast<uint64_t>(4.8 * rate) * static_cast<uint64_t>(channels) * 2;
    ASSERT_GE(s.writePosition, span) << "the ring holds " << s.writePosition << " bytes";
    const std::string bytes = ReadRange(ring, 104 + s.writePosition - span, span);
    ASSERT_EQ(bytes.size(), span);
    std::vector<int32_t> samples;
    for (size_t at = 0; at + 1 < bytes.size(); at += 2)
        samples.push_back(static_cast<int16_t>(static_cast<uint8_t>(bytes[at]) |
                                               (static_cast<uint8_t>(bytes[at + 1]) << 8)) *
                          65536);
    for (int ch = 0; ch < channels; ++ch) {
        const ToneMeasure m = MeasureTone(samples, channels, ch, rate, 0);
        EXPECT_NEAR(m.frequency, 1000.0, 10.0) << "channel " << ch;
    }
    // No gap: every tenth of a second of it holds the tone.
    const size_t window = static_cast<size_t>(rate / 10) * static_cast<size_t>(channels);
    for (size_t at = 0; at + window <= samples.size(); at += window) {
        const std::vector<int32_t> part(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                        samples.begin() + static_cast<std::ptrdiff_t>(at + window));
        EXPECT_GT(MeasureTone(part, channels, 0, rate, 0).rms, 2000)
            << "at " << static_cast<double>(at) / channels / rate << " s of the last 4.8 s";
    }

    // The next start continues the ring after that audio.
    auto again =
        Start({"--input-device", "tone:440", "--output-device", "null", listener}, "listener2");
    EXPECT_TRUE(WaitFor([&] {
        return LogHas(listenerLog, "continued at " + std::to_string(s.writePosition));
    })) << ReadFileBytes(listenerLog);
    again->Signal(SIGTERM);
    EXPECT_EQ(again->WaitExit(10s), std::optional<int>(0));
    EXPECT_FALSE(std::filesystem::exists(tmp / "cfg/settings/listener/fifo-previous.w64"));
    // The continued ring still reads as a Wave64 file of its layout.
    if (std::filesystem::exists("/usr/bin/sndfile-info")) {
        auto [code, info] = RunCommand({"sndfile-info", ring}, {});
        EXPECT_EQ(code, 0) << info;
        EXPECT_NE(info.find("Sample Rate : " + std::to_string(rate)), std::string::npos) << info;
        EXPECT_NE(info.find("Channels    : " + std::to_string(channels)), std::string::npos)
            << info;
    }
}

}  // namespace
}  // namespace tavo::test
