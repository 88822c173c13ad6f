// Two real codec processes holding a two-way RTP link on loopback: one calls, one listens and
// follows the caller's format. Virtual tone inputs, WAV file outputs; the tone must arrive at
// both ends at its frequency and level.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/settings.h"
#include "core/settings_file.h"
#include "integration/studio_fixture.h"
#include "platform/wav_file.h"
#include "support/tone_measure.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;

struct LinkCase {
    const char* name;
    int codec;
    int bitrateIndex;
    int channels;
    double minRms;           // the tone is sent at -6 dBFS (11585 RMS)
    int receivedCodec = -1;  // what the listener detects, when not the codec itself
    int callerHz = 1500;
};

// Every codec of the RTP link, each carried both ways. Opus on plain RTP does not say which
// application coded it: the listener takes it as Opus Audio. The speech coder's pre-emphasis
// overloads at -6 dBFS above about 1.2 kHz, so its caller sends a lower tone.
const LinkCase kCases[] = {
    {"Mp2", 0, 9, 1, 9000},
    {"G711A", 7, 0, 1, 9000},
    {"G711U", 8, 0, 1, 9000},
    {"G722", 9, 0, 1, 8000},
    {"L16", 10, 0, 1, 10500},
    {"L16Stereo", 10, 0, 2, 10500},
    {"Ulcc", 11, 0, 1, 9000},
    {"Ulcc24", 12, 0, 2, 9000},
    {"UlccSpch", 16, 0, 1, 6000, -1, 700},
    {"Flac", 17, 0, 1, 10500},
    {"L24", 21, 0, 2, 10500},
    {"OpusLowDelay", 18, 6, 1, 7000, 20},
    {"OpusVoice", 19, 6, 1, 7000, 20},
    {"OpusAudio", 20, 8, 2, 8000},
};

class RtpLinkTest : public test::StudioTest, public ::testing::WithParamInterface<LinkCase> {
  protected:
    // One side's settings: an RTP station with the given server text and codec; 254 makes the
    // side follow its caller's format.
    void WriteSide(const std::string& path, const std::string& server, int codec, int bitrateIndex,
                   int channels) {
        auto s = std::make_unique<Settings>();
        InstallDefaultStations(*s, 1, 2);
        Station& st = s->Stations[0];
        st.Name = "link";
        st.Server = server;
        st.Protocol = 0x20;
        st.Codec = static_cast<uint8_t>(codec);
        st.BitrateIndex = static_cast<uint8_t>(bitrateIndex);
        st.Channels = static_cast<uint8_t>(channels);
        st.SampleRate = 48000;
        st.Jitter10ms = 10;
        st.UseGlobalRtp = 0;
        st.Compatibility = 0;
        s->StationCount = 1;
        s->SelectedStation = 0;
        s->LogLevel = 1;
        s->AllowMultipleInstances = 1;
        s->GoLiveAtStart = 1;
        ASSERT_TRUE(SaveSettings(*s, path));
    }

    std::unique_ptr<test::ChildProcess> StartSide(const std::string& sup, const std::string& out,
                                                  int toneHz, const std::string& name) {
        return Start({"--input-device", "tone:" + std::to_string(toneHz), "--output-device",
                      "file:" + out, sup},
                     name);
    }

    // The last second of a WAV file, as 32-bit samples.
    static std::vector<int32_t> Tail(const std::string& path, int& channels, int& rate) {
        platform::WavReader reader;
        std::string reason;
        std::vector<int32_t> samples;
        if (reader.Open(path, &reason) != platform::WavError::kNone) {
            ADD_FAILURE() << path << ": " << reason;
            return samples;
        }
        channels = reader.Info().channels;
        rate = reader.Info().sampleRate;
        std::vector<int16_t> all(reader.Info().dataBytes / 2);
        reader.Read(reinterpret_cast<uint8_t*>(all.data()), all.size() * 2);
        const size_t keep = static_cast<size_t>(rate * channels);
        const size_t from = all.size() > keep ? all.size() - keep : 0;
        for (size_t i = from; i < all.size(); ++i) samples.push_back(all[i] * 65536);
        return samples;
    }

    // Separate ports per case (the cases may run in parallel processes), away from 5004.
    static int PortFor(const LinkCase& c) { return 25000 + c.codec * 40 + c.channels * 10; }
};

TEST_P(RtpLinkTest, ToneCrossesBothWaysAndTheListenerFollowsTheCaller) {
    const LinkCase& c = GetParam();
    const int received = c.receivedCodec >= 0 ? c.receivedCodec : c.codec;
    const int port = PortFor(c);
    ::mkdir((tmp / "cfg").c_str(), 0700);
    const std::string listener = tmp / "cfg/listener.sup";
    const std::string caller = tmp / "cfg/caller.sup";
    // The listener's station follows the input; it must take the caller's codec.
    WriteSide(listener, ":" + std::to_string(port), 254, 0, 1);
    WriteSide(caller, "127.0.0.1:" + std::to_string(port), c.codec, c.bitrateIndex, c.channels);
    const std::string listenerOut = tmp / "listener.wav";
    const std::string callerOut = tmp / "caller.wav";
    const std::string listenerLog = tmp / "cfg/settings/listener/TavoLog.txt";
    const std::string callerLog = tmp / "cfg/settings/caller/TavoLog.txt";

    auto l = StartSide(listener, listenerOut, 1000, "listener");
    ASSERT_TRUE(WaitFor([&] { return LogHas(listenerLog, "End StartUDPAudio"); }))
        << test::ReadFileBytes(tmp / "listener.stderr");
    auto k = StartSide(caller, callerOut, c.callerHz, "caller");
    ASSERT_TRUE(WaitFor([&] { return LogHas(callerLog, "End StartUDPAudio"); }))
        << test::ReadFileBytes(tmp / "caller.stderr");

    // The listener switches to the caller's codec and answers in it.
    EXPECT_TRUE(WaitFor([&] { return LogHas(listenerLog, "WM_APP+3"); }, 10s));
    const std::string codecText = "codec " + std::to_string(received) + " ";
    EXPECT_TRUE(WaitFor([&] { return LogHas(tmp / "listener.stderr", codecText); }, 10s));
    // Both sides receive for a while.
    EXPECT_TRUE(WaitFor(
        [&] {
            const std::string rx = "rx codec " + std::to_string(received) + " ";
            return LogHas(tmp / "caller.stderr", rx) && LogHas(tmp / "listener.stderr", rx);
        },
        10s));
    std::this_thread::sleep_for(2500ms);
    l->Signal(SIGTERM);
    k->Signal(SIGTERM);
    EXPECT_EQ(l->WaitExit(10s), std::optional<int>(0));
    EXPECT_EQ(k->WaitExit(10s), std::optional<int>(0));

    struct End {
        std::string file;
        double hz;
    } ends[] = {{listenerOut, static_cast<double>(c.callerHz)}, {callerOut, 1000}};
    for (const End& e : ends) {
        int channels = 0, rate = 0;
        std::vector<int32_t> tail = Tail(e.file, channels, rate);
        ASSERT_GT(channels, 0) << e.file;
        for (int ch = 0; ch < channels; ++ch) {
            test::ToneMeasure m = test::MeasureTone(tail, channels, ch, rate, 0);
            EXPECT_NEAR(m.frequency, e.hz, e.hz * 0.01) << e.file << " channel " << ch;
            EXPECT_GT(m.rms, c.minRms) << e.file << " channel " << ch;
            EXPECT_LT(m.rms, 13000) << e.file << " channel " << ch;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, RtpLinkTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavo
