// Calls between the codec's SIP station and a real baresip on loopback, without a registrar:
// baresip calls an answering station (by itself or when the user takes the call), and the
// station calls baresip. Each call must agree on the one codec baresip is limited to, carry
// each side's tone to the other, and end cleanly from either side.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "integration/sip_peers.h"
#include "integration/studio_fixture.h"
#include "support/skip.h"
#include "support/tone_measure.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using test::BaresipOptions;
using test::BaresipPeer;

// Ports: our RTP from 31200 (10 per case and test), baresip from 30100 (15 per case and test:
// SIP and SIP + 1, control + 2, RTP + 3 to + 12).
constexpr int kOurRtpBase = 31200;
constexpr int kBaresipBase = 30100;

constexpr int kOurToneHz = 700;
constexpr int kBaresipToneHz = 1000;

struct CodecCase {
    const char* name;
    int codec;  // our station's codec and the one our status line must show received
    int bitrateIndex;
    int channels;
    const char* baresipCodec;   // baresip's audio_codecs entry
    const char* baresipFormat;  // as baresip logs the encoder and decoder it set
    int recordedRate;           // of what baresip records
    int recordedChannels;
};

const CodecCase kCodecCases[] = {
    {"Pcma", 7, 0, 1, "PCMA/8000/1", "PCMA 8000Hz 1ch", 8000, 1},
    {"Pcmu", 8, 0, 1, "PCMU/8000/1", "PCMU 8000Hz 1ch", 8000, 1},
    {"G722", 9, 0, 1, "G722/16000/1", "G722 16000Hz 1ch", 16000, 1},
    // Not L16 stereo at 48 kHz: baresip sends it in 4 ms packets from a source that sleeps 4 ms
    // per packet and so delivers about 6 % less than real time (~235 packets a second), which
    // the playout must pad. Stereo L16 is covered by the two-codec and ffmpeg tests.
    {"L16Mono", 10, 0, 1, "L16/48000/1", "L16 48000Hz 1ch", 48000, 1},
    {"Opus", 20, 8, 2, "opus/48000/2", "opus 48000Hz 2ch", 48000, 2},
};

void PrintTo(const CodecCase& c, std::ostream* os) {
    *os << c.name;
}

int IndexOf(const CodecCase& c) {
    return test::IndexOf(kCodecCases, c);
}

class BaresipInterop : public test::StudioTest {
  protected:
    void SetUp() override {
        TAVO_REQUIRE_PROGRAM(test::kBaresipBin);
        StudioTest::SetUp();
        ::mkdir((tmp / "cfg").c_str(), 0700);
        ::mkdir((tmp / "baresip").c_str(), 0700);
        sup_ = tmp / "cfg/us.sup";
        log_ = tmp / "cfg/settings/us/TavoLog.txt";
        stderr_ = tmp / "us.stderr";
        wav_ = tmp / "us.wav";
    }

    // Our station without an account, on the loopback address (on every address when
    // netInterface is empty).
    void WriteOurStation(const std::string& server, const CodecCase& c, int rtpPort,
                         const std::string& netInterface = "127.0.0.1") {
        WriteStation(sup_, server, 34, c.codec, c.bitrateIndex, c.channels, [&](Settings& s) {
            s.Stations[0].RtpPort = rtpPort;
            s.Stations[0].UseGlobalRtp = 0;
            s.Stations[0].User.clear();
            s.Stations[0].Password.clear();
            s.NetInterface = netInterface;
        });
    }

    std::unique_ptr<test::ChildProcess> StartUs() {
        return Start({"--input-device", "tone:" + std::to_string(kOurToneHz), "--output-device",
                      "file:" + wav_, sup_},
                     "us");
    }

    static BaresipOptions Peer(const std::string& user, int base, const CodecCase& c) {
        BaresipOptions o = test::BaresipOnPorts(user, base, kBaresipToneHz);
        o.codecs = {c.baresipCodec};
        return o;
    }

    // The SIP port we reported in our log for 127.0.0.1, 0 while we have not.
    int OurSipPort() const {
        static const std::regex kPort("SIP listening on UDP port ([0-9]+) on 127\\.0\\.0\\.1");
        std::smatch m;
        const std::string text = test::ReadFileBytes(log_);
        return std::regex_search(text, m, kPort) ? std::stoi(m[1]) : 0;
    }

    // Our headless status lines (one a second) from byte `from` of our stderr on.
    std::vector<std::string> StatusLines(size_t from = 0) const {
        const std::string text = test::ReadFileBytes(stderr_);
        std::vector<std::string> lines;
        size_t at = std::min(from, text.size());
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos)
                break;  // a line still being written
            if (text[at] == '[')
                lines.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return lines;
    }
    size_t StderrSize() const { return test::ReadFileBytes(stderr_).size(); }

    // Until a status line written after byte `from` holds `text`.
    bool WaitForStatus(const std::string& text, size_t from = 0,
                       std::chrono::milliseconds timeout = 10s) const {
        return WaitFor(
            [&] {
                for (const auto& line : StatusLines(from))
                    if (line.find(text) != std::string::npos)
                        return true;
                return false;
            },
            timeout);
    }

    // Seconds of audio in a WAV file still being written, from its size and the byte rate of
    // its header (the header's sizes are only right once the file is closed).
    static double WavSeconds(const std::string& path) {
        const std::string head = test::ReadFileBytes(path);
        if (head.size() < 44 || head.compare(0, 4, "RIFF") != 0)
            return 0;
        const auto byte = [&](size_t i) { return static_cast<uint32_t>(uint8_t(head[i])); };
        const uint32_t byteRate = byte(28) | byte(29) << 8 | byte(30) << 16 | byte(31) << 24;
        return byteRate ? static_cast<double>(head.size() - 44) / byteRate : 0;
    }

    // Until both sides have played a few seconds of each other's audio.
    bool WaitForAudioBothWays(const BaresipPeer& peer) const {
        return WaitFor(
            [&] {
                const std::string recorded = peer.RecordedWav();
                return !recorded.empty() && WavSeconds(recorded) > 3 && WavSeconds(wav_) > 3;
            },
            20s);
    }

    // The call ran in the case's codec: baresip set it both ways and we decode it.
    void ExpectCallFormat(BaresipPeer& peer, const CodecCase& c) const {
        EXPECT_TRUE(peer.WaitForOutput(std::string("Set audio encoder: ") + c.baresipFormat, 1s))
            << peer.Log();
        EXPECT_TRUE(peer.WaitForOutput(std::string("Set audio decoder: ") + c.baresipFormat, 1s))
            << peer.Log();
        const std::string rx = "rx codec " + std::to_string(c.codec) + " ";
        EXPECT_TRUE(WaitForStatus(rx)) << Tail(stderr_);
    }

    // The far end's tone in a recording that may begin and end with silence (playout starts
    // before the first packet, the file closes after the call). Between the first and the last
    // loud sample, leaving out 0.3 s at each end for start-up and concealment, the tone must
    // run without a dropout (no 20 ms block below half the usual level), and its last second
    // must have the expected frequency on every channel.
    static void ExpectTone(const std::string& wav, double hz, int expectRate = 0,
                           int expectChannels = 0) {
        int channels = 0, rate = 0;
        const std::vector<int32_t> all = ReadWav(wav, channels, rate);
        ASSERT_GT(channels, 0) << wav;
        if (expectRate) {
            EXPECT_EQ(rate, expectRate) << wav;
        }
        if (expectChannels) {
            EXPECT_EQ(channels, expectChannels) << wav;
        }
        const size_t frames = all.size() / static_cast<size_t>(channels);
        auto loud = [&](size_t frame) {
            constexpr int32_t kLoud = 1000 * 65536;
            for (int ch = 0; ch < channels; ++ch)
                if (std::abs(all[frame * static_cast<size_t>(channels) + ch]) > kLoud)
                    return true;
            return false;
        };
        size_t firstLoud = 0, lastLoud = frames;
        while (firstLoud < frames && !loud(firstLoud)) ++firstLoud;
        while (lastLoud > firstLoud && !loud(lastLoud - 1)) --lastLoud;
        ASSERT_LT(firstLoud, frames) << wav << " holds no audio above noise";
        const size_t margin = static_cast<size_t>(rate) * 3 / 10;
        const size_t second = static_cast<size_t>(rate);
        ASSERT_GT(lastLoud - firstLoud, 2 * margin + second)
            << wav << " holds less than 1.6 s of the tone";
        const size_t from = firstLoud + margin, to = lastLoud - margin;

        // Level of every 20 ms block of the steady part, first channel.
        const size_t block = static_cast<size_t>(rate) / 50;
        std::vector<double> levels;
        for (size_t f = from; f + block <= to; f += block) {
            double energy = 0;
            for (size_t i = f; i < f + block; ++i) {
                const double v = all[i * static_cast<size_t>(channels)] / 65536.0;
                energy += v * v;
            }
            levels.push_back(std::sqrt(energy / static_cast<double>(block)));
        }
        std::vector<double> sorted = levels;
        std::sort(sorted.begin(), sorted.end());
        const double usual = sorted[sorted.size() / 2];
        std::string dropouts;
        for (size_t i = 0; i < levels.size(); ++i)
            if (levels[i] < usual / 2)
                dropouts += " " + std::to_string((from + i * block) * 1000 / rate) + " ms";
        EXPECT_TRUE(dropouts.empty()) << wav << " drops out (blocks of 20 ms at" << dropouts
                                      << ", usual level " << usual << ")";

        const auto first = static_cast<ptrdiff_t>((to - second) * channels);
        const std::vector<int32_t> tail(all.begin() + first,
                                        all.begin() + static_cast<ptrdiff_t>(to * channels));
        for (int ch = 0; ch < channels; ++ch) {
            const test::ToneMeasure m = test::MeasureTone(tail, channels, ch, rate, 0);
            EXPECT_NEAR(m.frequency, hz, hz * 0.01) << wav << " channel " << ch;
            EXPECT_GT(m.rms, 700) << wav << " channel " << ch;
        }
    }

    // The end of a log, each run of lines that differ only in their tick count shown once.
    static std::string Tail(const std::string& path) {
        const std::string text = test::ReadFileBytes(path);
        std::string out, last;
        int repeats = 0;
        auto flush = [&] {
            if (repeats > 0)
                out += "    (" + std::to_string(repeats) + " more like it)\n";
            repeats = 0;
        };
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos)
                end = text.size();
            const std::string line = text.substr(at, end - at);
            const std::string key =
                line.substr(std::min(line.find_first_not_of("0123456789"), line.size()));
            if (!out.empty() && key == last) {
                ++repeats;
            } else {
                flush();
                out += line + "\n";
                last = key;
            }
            at = end + 1;
        }
        flush();
        return out.size() > 6000 ? out.substr(out.size() - 6000) : out;
    }
    std::string OurOutput() const {
        return "--- our log:\n" + Tail(log_) + "\n--- our stderr:\n" + Tail(stderr_);
    }

    // SIGTERM ends us through the normal close path, and a call that went well left no error
    // in our log.
    void ExpectCleanExit(test::ChildProcess& us) const {
        us.Signal(SIGTERM);
        EXPECT_EQ(us.WaitExit(15s), std::optional<int>(0)) << OurOutput();
        const std::string text = test::ReadFileBytes(log_);
        std::map<std::string, int> errors;
        static const std::string kError = " ERROR\t";
        for (size_t at = text.find(kError); at != std::string::npos;
             at = text.find(kError, at + 1)) {
            const size_t end = text.find('\n', at);
            ++errors[text.substr(at + kError.size(), end == std::string::npos
                                                         ? std::string::npos
                                                         : end - at - kError.size())];
        }
        std::string listed;
        for (const auto& [error, count] : errors)
            listed += "\n  " + std::to_string(count) + " x " + error;
        EXPECT_TRUE(errors.empty()) << "our log reports errors:" << listed;
    }

    std::string sup_, log_, stderr_, wav_;
};

class BaresipCallsUs : public BaresipInterop, public ::testing::WithParamInterface<CodecCase> {};

// An answering station takes baresip's call by itself; baresip's hang-up returns it to waiting.
TEST_P(BaresipCallsUs, AutoAnswerCarriesBothTonesUntilBaresipHangsUp) {
    const CodecCase& c = GetParam();
    const int index = IndexOf(c);
    WriteOurStation("autoanswer", c, kOurRtpBase + 10 * index);
    auto us = StartUs();
    int sipPort = 0;
    ASSERT_TRUE(WaitFor([&] { return (sipPort = OurSipPort()) > 0; })) << OurOutput();
    ASSERT_TRUE(WaitForStatus("SIP: registered Ok Auto answer any call")) << OurOutput();

    BaresipPeer peer(tmp / "baresip", Peer("alice", kBaresipBase + 15 * index, c));
    ASSERT_TRUE(peer.WaitReady()) << peer.Output();
    ASSERT_TRUE(peer.Dial("sip:studio@127.0.0.1:" + std::to_string(sipPort))) << peer.Output();
    ASSERT_TRUE(peer.WaitForEvent("CALL_ESTABLISHED")) << peer.Output() << OurOutput();
    EXPECT_TRUE(WaitFor([&] { return LogHas(log_, "event=2,"); })) << OurOutput();
    ASSERT_TRUE(WaitForStatus("SIP streaming to:")) << OurOutput();
    ExpectCallFormat(peer, c);
    ASSERT_TRUE(WaitForAudioBothWays(peer)) << peer.Output() << OurOutput();

    const size_t before = StderrSize();
    ASSERT_TRUE(peer.Hangup()) << peer.Output();
    EXPECT_TRUE(peer.WaitForEvent("CALL_CLOSED")) << peer.Output();
    EXPECT_TRUE(WaitFor([&] { return LogHas(log_, "event=21,"); })) << OurOutput();
    EXPECT_TRUE(WaitForStatus("SIP: registered Ok Auto answer any call", before)) << OurOutput();
    ExpectCleanExit(*us);

    ExpectTone(wav_, kBaresipToneHz);
    ExpectTone(peer.RecordedWav(), kOurToneHz, c.recordedRate, c.recordedChannels);
}

INSTANTIATE_TEST_SUITE_P(Codecs, BaresipCallsUs, ::testing::ValuesIn(kCodecCases),
                         [](const auto& info) { return std::string(info.param.name); });

class WeCallBaresip : public BaresipInterop, public ::testing::WithParamInterface<CodecCase> {};

// Going live calls baresip, which answers by itself; transmit off hangs up.
TEST_P(WeCallBaresip, OurCallCarriesBothTonesUntilWeHangUp) {
    const CodecCase& c = GetParam();
    const int index = static_cast<int>(std::size(kCodecCases)) + IndexOf(c);
    const int base = kBaresipBase + 15 * index;
    BaresipPeer peer(tmp / "baresip", Peer("baresip", base, c));
    ASSERT_TRUE(peer.WaitReady()) << peer.Output();

    const std::string server = "baresip@127.0.0.1:" + std::to_string(base);
    WriteOurStation(server, c, kOurRtpBase + 10 * index);
    auto us = StartUs();
    ASSERT_TRUE(peer.WaitForEvent("CALL_ESTABLISHED", 15s)) << peer.Output() << OurOutput();
    ASSERT_TRUE(WaitForStatus("SIP streaming to: " + server)) << OurOutput();
    ExpectCallFormat(peer, c);
    ASSERT_TRUE(WaitForAudioBothWays(peer)) << peer.Output() << OurOutput();

    const size_t before = StderrSize();
    auto [code, out] = Tavoctl({"send", "0", "--config", "us"});
    EXPECT_EQ(code, 0) << out;
    EXPECT_TRUE(peer.WaitForEvent("CALL_CLOSED")) << peer.Output() << OurOutput();
    EXPECT_TRUE(WaitFor([&] { return LogHas(log_, "SIP hangup"); })) << OurOutput();
    EXPECT_TRUE(WaitFor([&] { return LogHas(log_, "EXOSIP_BYE_ANSWERED"); })) << OurOutput();
    // The call is over for us too: the status line stops naming it.
    EXPECT_TRUE(WaitFor([&] {
        const auto lines = StatusLines(before);
        return !lines.empty() && lines.back().find("SIP streaming to") == std::string::npos;
    })) << OurOutput();
    ExpectCleanExit(*us);

    ExpectTone(wav_, kBaresipToneHz);
    ExpectTone(peer.RecordedWav(), kOurToneHz, c.recordedRate, c.recordedChannels);
}

INSTANTIATE_TEST_SUITE_P(Codecs, WeCallBaresip, ::testing::ValuesIn(kCodecCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A waiting station rings until the user takes the call; then the tone flows both ways. With
// no local address set it listens on every address, loopback included, and its answer names
// the address baresip called.
TEST_F(BaresipInterop, WaitingStationRingsUntilTheCallIsTaken) {
    const CodecCase& c = kCodecCases[2];  // G.722
    const int index = 2 * static_cast<int>(std::size(kCodecCases));
    WriteOurStation("waitforcall", c, kOurRtpBase + 10 * index, "");
    auto us = StartUs();
    int sipPort = 0;
    ASSERT_TRUE(WaitFor([&] { return (sipPort = OurSipPort()) > 0; })) << OurOutput();
    ASSERT_TRUE(WaitForStatus("SIP registered Ok")) << OurOutput();

    BaresipPeer peer(tmp / "baresip", Peer("alice", kBaresipBase + 15 * index, c));
    ASSERT_TRUE(peer.WaitReady()) << peer.Output();
    ASSERT_TRUE(peer.Dial("sip:studio@127.0.0.1:" + std::to_string(sipPort))) << peer.Output();
    // The caller is named by the user part of its From.
    ASSERT_TRUE(WaitForStatus("SIP incoming call: alice")) << OurOutput();
    ASSERT_TRUE(peer.WaitForEvent("CALL_RINGING")) << peer.Output();
    EXPECT_TRUE(LogHas(log_, "event=2,")) << OurOutput();
    EXPECT_EQ(peer.Events().find("CALL_ESTABLISHED"), std::string::npos) << peer.Events();

    auto [code, out] = Tavoctl({"send", "1", "--config", "us"});
    EXPECT_EQ(code, 0) << out;
    ASSERT_TRUE(peer.WaitForEvent("CALL_ESTABLISHED")) << peer.Output() << OurOutput();
    EXPECT_TRUE(WaitFor([&] { return LogHas(log_, "event=12,"); })) << OurOutput();
    const std::string text = test::ReadFileBytes(log_);
    const size_t taking = text.find("Taking call");
    ASSERT_NE(taking, std::string::npos) << OurOutput();
    EXPECT_NE(text.find("c=IN IP4 127.0.0.1", taking), std::string::npos) << OurOutput();
    ASSERT_TRUE(WaitForStatus("SIP streaming to:")) << OurOutput();
    ExpectCallFormat(peer, c);
    ASSERT_TRUE(WaitForAudioBothWays(peer)) << peer.Output() << OurOutput();

    ASSERT_TRUE(peer.Hangup()) << peer.Output();
    EXPECT_TRUE(peer.WaitForEvent("CALL_CLOSED")) << peer.Output();
    EXPECT_TRUE(WaitFor([&] { return LogHas(log_, "event=21,"); })) << OurOutput();
    ExpectCleanExit(*us);

    ExpectTone(wav_, kBaresipToneHz);
    ExpectTone(peer.RecordedWav(), kOurToneHz, c.recordedRate, c.recordedChannels);
}

}  // namespace
}  // namespace tavo
