// Two codec processes whose RTP link runs over a damaged path: through a relay that reorders,
// duplicates, delays and drops datagrams, or under a flood of foreign datagrams. Reordering,
// duplicates and jitter within the jitter buffer must cost no packet; every packet the path
// loses is concealed exactly once and leaves at most its own length of damage in the tone;
// strangers' datagrams neither reach the playout nor break the link.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "core/settings.h"
#include "integration/studio_fixture.h"
#include "integration/udp_relay.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using test::UdpRelay;

constexpr int kRtp = 0x20;
constexpr int kFollowCaller = 254;
constexpr int kL16 = 10;
constexpr int kOutputRate = 48000;
// 200 ms of store: the path's 20 ms of jitter plus the senders' own unevenness (their capture
// and encoder run on a loaded machine; stalls of 50 ms and more were seen).
constexpr int kJitter10ms = 20;
// 200 ms queued at the output device: a main loop held up for longer than the queue lets the
// output run dry, and its restart loses that time for good (the store then holds the excess
// until the drift control skips it), which is not what these tests are about.
constexpr int kAudioBufferMs = 200;
// Samples of one L16 packet at 48 kHz.
constexpr int kL16PacketFrames = 512;

// ---------------------------------------------------------------------------------------------
// The headless status line

struct StatusLine {
    std::string state;  // transmitting, connected, idle
    int rxCodec = -1;
    int rxRate = -1;
    int lost = -1;
};

std::vector<StatusLine> StatusLines(const std::string& text) {
    std::vector<StatusLine> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const size_t lost = line.find("| lost ");
        if (line.empty() || line[0] != '[' || lost == std::string::npos)
            continue;
        StatusLine s;
        s.state = line.substr(1, line.find(']') - 1);
        s.lost = std::atoi(line.c_str() + lost + 7);
        const size_t rx = line.find("| rx codec ");
        if (rx != std::string::npos) {
            char* end = nullptr;
            s.rxCodec = static_cast<int>(std::strtol(line.c_str() + rx + 11, &end, 10));
            s.rxRate = static_cast<int>(std::strtol(end, nullptr, 10));
        }
        lines.push_back(s);
    }
    return lines;
}

int Occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// ---------------------------------------------------------------------------------------------
// Damage in a received tone

struct ToneDamage {
    int edges = 0;              // places where the tone's phase or level jumps
    int offGrid = 0;            // edges that are not a whole number of packets from the first
    size_t longestSilence = 0;  // frames in the longest run of zero samples
    size_t frames = 0;          // frames examined
};

// Channel 0 of interleaved samples, frames [from, to). A clean sine satisfies
// x[n+1] = 2cos(w) x[n] - x[n-1]; a splice breaks that by a good part of the amplitude.
// Breaks within `merge` frames of each other are one edge (a rate converter smears a splice
// over a few samples). Concealment repeats whole packets, so its edges fall on the packet
// grid; anything else (a partial packet, a gap in the output) lands off it.
ToneDamage FindToneDamage(const std::vector<int32_t>& samples, int channels, double hz, size_t from,
                          size_t to, double threshold, size_t merge, size_t packetFrames) {
    ToneDamage d;
    const size_t total = samples.size() / static_cast<size_t>(channels);
    to = std::min(to, total);
    if (from + 2 >= to)
        return d;
    d.frames = to - from;
    auto at = [&](size_t i) { return samples[i * static_cast<size_t>(channels)] / 65536.0; };
    const double c = 2 * std::cos(2 * std::numbers::pi * hz / kOutputRate);
    size_t firstEdge = 0, lastBreak = 0;
    for (size_t i = from + 1; i + 1 < to; ++i) {
        if (std::abs(at(i + 1) - c * at(i) + at(i - 1)) <= threshold)
            continue;
        if (d.edges == 0 || i - lastBreak > merge) {
            if (d.edges == 0)
                firstEdge = i;
            const size_t phase = (i - firstEdge) % packetFrames;
            if (std::min(phase, packetFrames - phase) > merge)
                ++d.offGrid;
            ++d.edges;
        }
        lastBreak = i;
    }
    size_t run = 0;
    for (size_t i = from; i < to; ++i) {
        run = samples[i * static_cast<size_t>(channels)] == 0 ? run + 1 : 0;
        d.longestSilence = std::max(d.longestSilence, run);
    }
    return d;
}

// A tone whose phase advances by (whole cycles + 0.4) per packet: repeating a packet, or
// leaving one out, always shows as a jump (a whole number of cycles per packet would hide
// every concealment).
double ToneFor(double nearHz, int packetFrames) {
    const double perPacket = static_cast<double>(kOutputRate) / packetFrames;
    return (std::round(nearHz / perPacket) + 0.4) * perPacket;
}

// ---------------------------------------------------------------------------------------------
// Fixture: a calling and a listening codec

class NetworkFaults : public test::StudioTest {
  protected:
    struct Side {
        explicit Side(const char* n) : name(n) {}
        std::string name;
        std::string sup, wav, log, err;
        double toneHz = 0;  // what this side sends
        std::unique_ptr<test::ChildProcess> process;
        uintmax_t wavMark = 0;  // output file size when the damage began
        size_t logMark = 0;
        size_t errMark = 0;
        // Log and status output up to the stop (the stop itself is not judged: the side
        // stopped first closes its port, and the other may see that before its own stop).
        std::string logAtStop, errAtStop;
    };

    // The listener listens on listenerPort and follows the caller's codec; the caller sends
    // to callerTarget (the listener itself, or a relay in front of it).
    void StartLink(int codec, int rate, int listenerPort, int callerTarget, int packetFrames,
                   int logLevel = 1) {
        ::mkdir((tmp / "cfg").c_str(), 0700);
        for (Side* s : {&listener_, &caller_}) {
            s->sup = tmp / ("cfg/" + s->name + ".sup");
            s->wav = tmp / (s->name + ".wav");
            s->log = tmp / ("cfg/settings/" + s->name + "/TavoLog.txt");
            s->err = tmp / (s->name + ".stderr");
        }
        listener_.toneHz = ToneFor(1000, packetFrames);
        caller_.toneHz = ToneFor(1500, packetFrames);
        auto adjust = [logLevel](Settings& s) {
            s.Stations[0].Jitter10ms = kJitter10ms;
            s.AudioBufferMs = kAudioBufferMs;
            s.LogLevel = logLevel;
        };
        WriteStation(listener_.sup, ":" + std::to_string(listenerPort), kRtp, kFollowCaller, 0, 1,
                     adjust);
        WriteStation(caller_.sup, "127.0.0.1:" + std::to_string(callerTarget), kRtp, codec, 0, 1,
                     adjust);
        StartSide(listener_);
        ASSERT_TRUE(WaitFor([&] { return LogHas(listener_.log, "End StartUDPAudio"); }))
            << test::ReadFileBytes(listener_.err);
        StartSide(caller_);
        ASSERT_TRUE(WaitFor([&] { return LogHas(caller_.log, "End StartUDPAudio"); }))
            << test::ReadFileBytes(caller_.err);
        // Both play the other's stream: after the last (re)detection each logged the start
        // of its playout.
        ASSERT_TRUE(
            WaitFor([&] { return Playing(listener_, codec) && Playing(caller_, codec); }, 15s))
            << test::ReadFileBytes(listener_.err) << test::ReadFileBytes(caller_.err);
        // Each took the other's stream at its real rate. An L16 stream says its rate in a
        // "TA" extension; a listening side puts its "TS" receive report in place of it in
        // every eighth packet, and a caller that detects the stream while the last packet
        // received was such a one takes 48 kHz audio for 44.1 kHz: it then plays too slowly,
        // its store overflows and the drift control skips packets every few seconds.
        // This fails for L16 until the detection no longer takes the rate from a packet
        // without a "TA" extension (with these settings the caller's detection lands on a
        // report packet in most runs).
        for (const Side* s : {&listener_, &caller_}) {
            ASSERT_EQ(StatusLines(test::ReadFileBytes(s->err)).back().rxRate, rate)
                << s->name << " took the stream for another rate";
        }
    }

    void StartSide(Side& s) {
        s.process = Start({"--input-device", "tone:" + std::to_string(s.toneHz), "--output-device",
                           "file:" + s.wav, s.sup},
                          s.name);
    }

    static bool Playing(const Side& s, int codec) {
        const std::string log = test::ReadFileBytes(s.log);
        const size_t detected = log.rfind("FsNetIn=");
        if (detected == std::string::npos || log.find(" lat=", detected) == std::string::npos)
            return false;
        const std::vector<StatusLine> lines = StatusLines(test::ReadFileBytes(s.err));
        return !lines.empty() && lines.back().rxCodec == codec;
    }

    // Everything from here on is judged.
    void Mark() {
        for (Side* s : {&listener_, &caller_}) {
            std::error_code ec;
            s->wavMark = std::filesystem::file_size(s->wav, ec);
            s->logMark = test::ReadFileBytes(s->log).size();
            s->errMark = test::ReadFileBytes(s->err).size();
        }
    }

    void StopLink() {
        for (Side* s : {&listener_, &caller_}) {
            ASSERT_TRUE(s->process);
            EXPECT_EQ(s->process->WaitExit(0ms), std::nullopt) << s->name << " ended by itself";
            s->logAtStop = test::ReadFileBytes(s->log);
            s->errAtStop = test::ReadFileBytes(s->err);
        }
        for (Side* s : {&listener_, &caller_}) s->process->Signal(SIGTERM);
        for (Side* s : {&listener_, &caller_})
            EXPECT_EQ(s->process->WaitExit(10s), std::optional<int>(0)) << s->name;
    }

    // Damages both directions of the running link for `duration` from a mark on, lets the
    // last damage play out (longer than store and output queue together) and stops the link.
    void DamageThenStop(UdpRelay& relay, const UdpRelay::Faults& faults,
                        std::chrono::milliseconds duration) {
        Mark();
        relay.SetFaults(UdpRelay::kToListener, faults);
        relay.SetFaults(UdpRelay::kToCaller, faults);
        std::this_thread::sleep_for(duration);
        relay.SetFaults(UdpRelay::kToListener, {});
        relay.SetFaults(UdpRelay::kToCaller, {});
        std::this_thread::sleep_for(1500ms);
        StopLink();
    }

    // The two directions of the link: who receives, who sends, and the relay's way between.
    struct Way {
        const Side& receiver;
        const Side& sender;
        UdpRelay::Direction direction;
    };
    std::array<Way, 2> Ways() const {
        return {Way{listener_, caller_, UdpRelay::kToListener},
                Way{caller_, listener_, UdpRelay::kToCaller}};
    }

    // Between the mark and the stop (the current state before the stop).
    static std::string LogSinceMark(const Side& s) {
        const std::string log = s.logAtStop.empty() ? test::ReadFileBytes(s.log) : s.logAtStop;
        return log.substr(std::min(s.logMark, log.size()));
    }
    static std::string StatusSinceMark(const Side& s) {
        const std::string err = s.errAtStop.empty() ? test::ReadFileBytes(s.err) : s.errAtStop;
        return err.substr(std::min(s.errMark, err.size()));
    }

    // The concealment counter in the last status line before the stop (the current one
    // before it).
    static int FinalLost(const Side& s) {
        const std::string err = s.errAtStop.empty() ? test::ReadFileBytes(s.err) : s.errAtStop;
        const std::vector<StatusLine> lines = StatusLines(err);
        return lines.empty() ? -1 : lines.back().lost;
    }

    // The link held: no line event, no stop before the end, every status line since the mark
    // says transmitting.
    static void ExpectLinkHeld(const Side& s) {
        const std::string log = LogSinceMark(s);
        const std::string err = StatusSinceMark(s);
        for (const char* text : {"Line is closed", "Line error"}) {
            EXPECT_EQ(log.find(text), std::string::npos) << s.name << ": " << text;
            EXPECT_EQ(err.find(text), std::string::npos) << s.name << ": " << text;
        }
        EXPECT_EQ(log.find("Start StopUDPAudio"), std::string::npos)
            << s.name << ": the link was stopped";
        const std::vector<StatusLine> lines = StatusLines(err);
        EXPECT_GE(lines.size(), 3u) << s.name;
        for (const StatusLine& l : lines) EXPECT_EQ(l.state, "transmitting") << s.name;
    }

    // The tone this side received, from the mark to shortly before the end (the stop cuts
    // the last packets).
    ToneDamage DamageSinceMark(const Side& s, double hz, double threshold, size_t merge,
                               size_t packetFrames) {
        int channels = 0, rate = 0;
        const std::vector<int32_t> samples = ReadWav(s.wav, channels, rate);
        EXPECT_EQ(rate, kOutputRate) << s.wav;
        if (channels <= 0 || rate != kOutputRate)
            return {};
        std::error_code ec;
        const uintmax_t fileSize = std::filesystem::file_size(s.wav, ec);
        const uintmax_t header = fileSize - samples.size() * 2;
        EXPECT_GE(s.wavMark, header) << s.wav << " was opened again after the mark";
        const size_t frameBytes = 2 * static_cast<size_t>(channels);
        const size_t from = (s.wavMark - std::min(s.wavMark, header)) / frameBytes;
        const size_t total = samples.size() / static_cast<size_t>(channels);
        const size_t to = total > kOutputRate / 2 ? total - kOutputRate / 2 : 0;
        return FindToneDamage(samples, channels, hz, from, to, threshold, merge, packetFrames);
    }

    Side listener_{"listener"};
    Side caller_{"caller"};
};

// ---------------------------------------------------------------------------------------------
// A path that reorders, duplicates and delays but loses nothing

TEST_F(NetworkFaults, ReorderedDuplicatedAndDelayedPacketsPlayWithoutAGap) {
    constexpr int kListenerPort = 27500, kRelayPort = 27504, kRelayOut = 27508;
    UdpRelay relay(kRelayPort, kRelayOut, kListenerPort);
    ASSERT_TRUE(relay.Start());
    ASSERT_NO_FATAL_FAILURE(
        StartLink(kL16, kOutputRate, kListenerPort, kRelayPort, kL16PacketFrames));

    // Every other datagram twice, each copy held back 0..20 ms on its own.
    ASSERT_NO_FATAL_FAILURE(DamageThenStop(relay, UdpRelay::Faults{0.0, 0.5, 20}, 6s));

    for (const Way& w : Ways()) {
        SCOPED_TRACE(w.receiver.name);
        // The path really did it.
        EXPECT_GT(relay.Overtaken(w.direction), 10u);
        EXPECT_GT(relay.CountsOf(w.direction).duplicated, 100u);
        EXPECT_EQ(relay.CountsOf(w.direction).dropped, 0u);
        // The store put every packet back in order and kept one copy: nothing concealed, and
        // the fill never strayed so far that the playout skipped, padded or started over.
        EXPECT_EQ(FinalLost(w.receiver), 0);
        const std::string log = LogSinceMark(w.receiver);
        for (const char* text : {"Skp buff", "add dummy buff", "Resync,"})
            EXPECT_EQ(log.find(text), std::string::npos) << text;
        ExpectLinkHeld(w.receiver);
        const ToneDamage d =
            DamageSinceMark(w.receiver, w.sender.toneHz, 300, 16, kL16PacketFrames);
        EXPECT_GT(d.frames, static_cast<size_t>(6 * kOutputRate));
        EXPECT_EQ(d.edges, 0);
        EXPECT_LT(d.longestSilence, 8u);
    }
}

// ---------------------------------------------------------------------------------------------
// A path that loses 5 % and jitters by 20 ms, both ways

struct LossCase {
    const char* name;
    int codec;
    int networkRate;   // the rate the stream is coded at
    int packetFrames;  // one packet at the 48 kHz output
    double threshold;  // a break of the sine recurrence above the codec's own noise
    size_t merge;      // frames over which the output converter smears one splice
    // Edges seen per lost packet at least: the jump into the repeated packet always shows;
    // the ADPCM decoder of G.722 glides out of it, and the converter softens the way in.
    double minEdgesPerLoss;
    int basePort;
};

// L16 is bit-exact; the others code the tone with noise of their own and G.722 reaches the
// output through the 16 to 48 kHz converter.
const LossCase kLossCases[] = {
    {"L16", kL16, kOutputRate, kL16PacketFrames, 300, 16, 1.0, 27600},
    {"G722", 9, 16000, 960, 1000, 48, 0.5, 27650},
    {"Ulcc", 11, kOutputRate, 512, 2000, 48, 1.0, 27700},
};

void PrintTo(const LossCase& c, std::ostream* os) {
    *os << c.name;
}

class LossyPath : public NetworkFaults, public ::testing::WithParamInterface<LossCase> {};

TEST_P(LossyPath, EveryLostPacketIsConcealedOnceAndTheLinkHolds) {
    const LossCase& c = GetParam();
    const int listenerPort = c.basePort, relayPort = c.basePort + 4, relayOut = c.basePort + 8;
    UdpRelay relay(relayPort, relayOut, listenerPort);
    ASSERT_TRUE(relay.Start());
    ASSERT_NO_FATAL_FAILURE(
        StartLink(c.codec, c.networkRate, listenerPort, relayPort, c.packetFrames));

    // The damage starts once both sides play: a packet lost before the playout's start is
    // never asked for, so every loss from here on must be concealed.
    ASSERT_NO_FATAL_FAILURE(DamageThenStop(relay, UdpRelay::Faults{0.05, 0.0, 20}, 8s));

    for (const Way& w : Ways()) {
        SCOPED_TRACE(w.receiver.name);
        const int dropped = static_cast<int>(relay.CountsOf(w.direction).dropped);
        EXPECT_GT(dropped, 5);
        // Exactly the lost packets were concealed: none of the late or reordered ones, and
        // no dummy buffers from the playout's drift control (a store left short at the start,
        // as after a decoder reports a shorter frame than first assumed, is padded a second
        // or so later, and each dummy counts as concealed).
        EXPECT_EQ(FinalLost(w.receiver), dropped)
            << Occurrences(LogSinceMark(w.receiver), "add dummy buff") << " dummy buffers";
        ExpectLinkHeld(w.receiver);
        // Damage in the tone only where packets were concealed: a lost packet (or a run of
        // them) shows as a jump into the repeated packet and one out of it, both on the
        // packet grid; no gap, no partial packet.
        const ToneDamage d = DamageSinceMark(w.receiver, w.sender.toneHz, c.threshold, c.merge,
                                             static_cast<size_t>(c.packetFrames));
        EXPECT_GT(d.frames, static_cast<size_t>(8 * kOutputRate));
        EXPECT_GE(d.edges, static_cast<int>(c.minEdgesPerLoss * dropped));
        EXPECT_LE(d.edges, 2 * dropped);
        EXPECT_EQ(d.offGrid, 0);
        EXPECT_LT(d.longestSilence, 8u);
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, LossyPath, ::testing::ValuesIn(kLossCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// A flood of foreign datagrams on both sides' ports

// A socket on loopback that sends datagrams to a port and counts what comes back.
class LoopbackSocket {
  public:
    explicit LoopbackSocket(int port) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a = Address(port);
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~LoopbackSocket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    void SendTo(int port, const std::vector<uint8_t>& bytes) {
        const sockaddr_in a = Address(port);
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&a),
                 sizeof a);
    }
    // Reads the datagrams waiting now; their count.
    int Drain() {
        uint8_t buffer[4096];
        int n = 0;
        while (::recv(fd_, buffer, sizeof buffer, 0) >= 0) ++n;
        return n;
    }

  private:
    static sockaddr_in Address(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }
    int fd_ = -1;
};

enum class Foreign { kRandomBytes, kRtpOtherSsrc, kOversized };

// One foreign datagram. Random bytes of any length (the short ones included); RTP of the
// stream's own payload type, size and sequence range with another SSRC; 3000 bytes, more than
// a receive slot holds. No SSRC is 0 or `avoid` (the link's own).
std::vector<uint8_t> ForeignDatagram(Foreign kind, std::mt19937& rng, uint32_t avoid,
                                     uint16_t nearSequence) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<uint8_t> d;
    if (kind == Foreign::kOversized) {
        d.resize(3000);
    } else if (kind == Foreign::kRandomBytes) {
        d.resize(std::uniform_int_distribution<size_t>(1, 1400)(rng));
    } else {
        d.resize(12 + 2 * kL16PacketFrames);
    }
    for (uint8_t& b : d) b = static_cast<uint8_t>(byte(rng));
    if (kind == Foreign::kRtpOtherSsrc) {
        d[0] = 0x80;
        d[1] = 11;  // L16 mono
        const uint16_t seq =
            static_cast<uint16_t>(nearSequence + std::uniform_int_distribution<int>(-8, 8)(rng));
        d[2] = static_cast<uint8_t>(seq >> 8);
        d[3] = static_cast<uint8_t>(seq);
    }
    if (d.size() >= 12) {
        uint32_t ssrc = 0;
        while (ssrc == 0 || ssrc == avoid) ssrc = static_cast<uint32_t>(rng());
        for (int i = 0; i < 4; ++i)
            d[8 + static_cast<size_t>(i)] = static_cast<uint8_t>(ssrc >> (8 * i));
    }
    return d;
}

// The first number after `key` in the last line that has it, -1 without one.
long long LastNumberAfter(const std::string& text, const std::string& key) {
    const size_t at = text.rfind(key);
    return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + key.size());
}

TEST_F(NetworkFaults, ForeignDatagramFloodNeitherBreaksTheLinkNorReachesThePlayout) {
    constexpr int kListenerPort = 27800, kStrangerPort = 27810;
    // Level 2: the oversized datagrams' receive errors are logged there.
    ASSERT_NO_FATAL_FAILURE(
        StartLink(kL16, kOutputRate, kListenerPort, kListenerPort, kL16PacketFrames, 2));
    const int callerPort = static_cast<int>(LastNumberAfter(test::ReadFileBytes(caller_.log),
                                                            "source_sin:"
                                                            "family=2,addr=0.0.0.0,"
                                                            "port="));
    ASSERT_GT(callerPort, 0);
    const uint32_t callerSsrc =
        static_cast<uint32_t>(LastNumberAfter(test::ReadFileBytes(listener_.log), "saving SSRC="));
    LoopbackSocket stranger(kStrangerPort);
    ASSERT_TRUE(stranger.ok());

    // Ten datagrams per stream packet to each side for 3 s: a tenth oversized, the rest half
    // random bytes and half RTP from another source.
    Mark();
    const int lostBefore[2] = {FinalLost(listener_), FinalLost(caller_)};
    std::mt19937 rng(0xf100d);
    const auto period = std::chrono::microseconds(1000000 * kL16PacketFrames / kOutputRate / 10);
    const auto start = std::chrono::steady_clock::now();
    int oversized = 0, sent = 0;
    for (auto next = start; next < start + 3s; next += period) {
        std::this_thread::sleep_until(next);
        const int pick = std::uniform_int_distribution<int>(0, 9)(rng);
        const Foreign kind = pick == 0  ? Foreign::kOversized
                             : pick < 5 ? Foreign::kRandomBytes
                                        : Foreign::kRtpOtherSsrc;
        // The sequence numbers the stream itself is at, about.
        const auto elapsed = std::chrono::steady_clock::now() - start;
        const uint16_t near = static_cast<uint16_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() * kOutputRate /
            1000 / kL16PacketFrames);
        for (int port : {kListenerPort, callerPort})
            stranger.SendTo(port, ForeignDatagram(kind, rng, callerSsrc, near));
        oversized += kind == Foreign::kOversized ? 1 : 0;
        ++sent;
    }
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(stranger.Drain(), 0) << "a codec answered the stranger";
    const std::string logs[2] = {LogSinceMark(listener_), LogSinceMark(caller_)};

    // A stranger with the listener's learned SSRC is a further peer of the listener: the
    // listener's stream goes to it from then on.
    {
        std::vector<uint8_t> known = ForeignDatagram(Foreign::kRtpOtherSsrc, rng, 0, 1);
        for (int i = 0; i < 4; ++i)
            known[8 + static_cast<size_t>(i)] = static_cast<uint8_t>(callerSsrc >> (8 * i));
        stranger.SendTo(kListenerPort, known);
        EXPECT_TRUE(WaitFor([&] { return stranger.Drain() > 0; }, 3s));
        EXPECT_TRUE(LogHas(listener_.log, "saving at:1"));
    }
    StopLink();

    const Side* sides[2] = {&listener_, &caller_};
    for (int i = 0; i < 2; ++i) {
        const Side& s = *sides[i];
        SCOPED_TRACE(s.name);
        ExpectLinkHeld(s);
        // Every foreign datagram was turned away before the store: the oversized ones by the
        // receive itself, the others logged as from an unknown address with an unknown SSRC
        // (the short ones read as SSRC 0, which the free peer entries hold, but are too short
        // to take). Nothing was learned and nothing went back to the stranger.
        const int errors = Occurrences(logs[i], "recvfrom error");
        const int rejected = Occurrences(logs[i], ",adok=0,");
        EXPECT_GT(errors, 0);
        EXPECT_LE(errors, oversized);
        EXPECT_GT(rejected, sent / 2);
        EXPECT_LE(rejected + errors, sent);
        EXPECT_EQ(logs[i].find("saving"), std::string::npos);
        // The real stream played on. Foreign datagrams never reach the store, so the only
        // way to a concealment is the kernel dropping a real packet because the 32 KiB
        // receive buffer overflowed while the receive thread was held up; then it dropped
        // foreign datagrams too (what neither log line accounts for), about ten for every
        // real one. Without such an overflow nothing may be concealed at all.
        const int neverRead = sent - rejected - errors;
        const int lost = FinalLost(s) - lostBefore[i];
        EXPECT_LE(lost, neverRead == 0 ? 0 : neverRead / 10 + 2) << neverRead << " never read";
        const ToneDamage d =
            DamageSinceMark(s, (i == 0 ? caller_ : listener_).toneHz, 300, 16, kL16PacketFrames);
        EXPECT_GT(d.frames, static_cast<size_t>(4 * kOutputRate));
        EXPECT_LE(d.edges, 2 * lost);
        EXPECT_EQ(d.offGrid, 0);
        EXPECT_LT(d.longestSilence, 8u);
    }
}

}  // namespace
}  // namespace tavo
