// The ALSA backend against a test configuration of ALSA's own file and null plugins (no sound
// card needed): tests/data/alsa/test_pcms.conf, filled in and pointed at by ALSA_CONFIG_PATH.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/message_loop.h"
#include "platform/messages.h"
#include "platform/wave_alsa.h"
#include "platform/wave_device.h"
#include "support/temp_dir.h"

namespace tavo::platform {
namespace {

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that itself contains `from` is
    // not scanned again; for example, in "a@DIR@b@DIR@" with "/tmp/x" the first hit is at 1 and
    // the next search starts at 7.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string PatternBytes(size_t bytes, uint32_t seed) {
    // A linear congruential step per byte, keeping the top 8 bits of the state; a different seed
    // gives a different sequence, so swapped or repeated buffers show up in the comparisons.
    std::string out(bytes, '\0');
    for (auto& c : out) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return out;
}

class WaveAlsaTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string conf =
            test::ReadFileBytes(std::string(TAVO_TEST_DATA) + "/alsa/test_pcms.conf");
        ASSERT_FALSE(conf.empty());
        // @ALSA_CONF@ becomes the system alsa.conf under ALSA's top config folder, and @DIR@ the
        // per-test temp folder where the file plugins read and write their raw data.
        ReplaceAll(conf, "@ALSA_CONF@", std::string(snd_config_topdir()) + "/alsa.conf");
        ReplaceAll(conf, "@DIR@", dir.path());
        test::WriteFileBytes(dir / "asound.conf", conf);
        // ALSA reloads its configuration when the list of files changes.
        ASSERT_EQ(::setenv("ALSA_CONFIG_PATH", (dir / "asound.conf").c_str(), 1), 0);
        loop.SetHandler([this](const Message& m) { seen.push_back(m); });
    }
    void TearDown() override {
        ::unsetenv("ALSA_CONFIG_PATH");
        // Freeing the cached global configuration makes the next test load its own asound.conf
        // instead of reusing this one.
        snd_config_update_free_global();
    }

    int Number(const std::string& name, bool capture) {
        // The result is used as an index into the enumeration list, as the devices[n] lookup below
        // shows.
        return ResolveWaveDevice(name, -2, capture);
    }

    bool WaitFor(size_t count) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (seen.size() < count && std::chrono::steady_clock::now() < giveUp) loop.RunFor(2);
        return seen.size() >= count;
    }

    test::TempDir dir;
    MessageLoop loop;
    std::vector<Message> seen;
};

TEST_F(WaveAlsaTest, EnumerationListsDefaultFirstAndTheConfiguredDevices) {
    for (bool capture : {true, false}) {
        SCOPED_TRACE(capture ? "capture" : "playback");
        const auto devices = capture ? EnumerateCaptureDevices() : EnumeratePlaybackDevices();
        ASSERT_FALSE(devices.empty());
        EXPECT_EQ(devices[0].name, "default");
        size_t defaults = 0;
        // A bool adds as 0 or 1, so this counts the entries named "default"; exactly one must
        // exist.
        for (const auto& d : devices) defaults += d.name == "default";
        EXPECT_EQ(defaults, 1u);
        const int n = Number("tavo_test_capture", capture);
        ASSERT_GT(n, 0);
        EXPECT_EQ(devices[static_cast<size_t>(n)].description, "Tavo test capture");
        // The description finds the same device.
        EXPECT_EQ(ResolveWaveDevice("Tavo test capture", -2, capture), n);
    }
}

TEST_F(WaveAlsaTest, CaptureReadsTheDeviceStreamInOrder) {
    const WaveFormat format{2, 48000, 16};
    // 1152 frames of 2 channels × 16 bits, that is 4 bytes per frame, gives 4608 bytes per buffer.
    const uint32_t bytes = 1152 * 4;
    // More than the eight buffers take (past its end the null device leaves buffers untouched).
    const std::string input = PatternBytes(bytes * 8 + bytes / 2, 7);
    test::WriteFileBytes(dir / "capture_in.raw", input);

    auto in = CreateWaveIn("tavo_test_capture");
    const int number = Number("tavo_test_capture", true);
    ASSERT_GT(number, 0);
    ASSERT_EQ(in->Open(number, format, loop), MMSYSERR_NOERROR);
    // Pre-filling with 0xEE makes any byte the capture did not write differ from the pattern.
    std::vector<std::vector<uint8_t>> blocks(8, std::vector<uint8_t>(bytes, 0xEE));
    std::vector<WaveHeader> headers(8);
    for (size_t i = 0; i < headers.size(); ++i) {
        headers[i].data = blocks[i].data();
        headers[i].bufferLength = bytes;
        ASSERT_EQ(in->PrepareHeader(&headers[i]), MMSYSERR_NOERROR);
        ASSERT_EQ(in->AddBuffer(&headers[i]), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(in->Start(), MMSYSERR_NOERROR);
    ASSERT_TRUE(WaitFor(8));
    ASSERT_EQ(in->Reset(), MMSYSERR_NOERROR);
    EXPECT_EQ(in->Close(), MMSYSERR_NOERROR);

    std::string got;
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(seen[i].msg, MM_WIM_DATA);
        // Each completion must point at the header queued in the same position, which shows
        // buffers come back in queue order.
        ASSERT_EQ(reinterpret_cast<WaveHeader*>(seen[i].lParam), &headers[i]);
        ASSERT_EQ(headers[i].bytesRecorded, bytes);
        EXPECT_TRUE(headers[i].flags & WHDR_DONE);
        got.append(reinterpret_cast<const char*>(headers[i].data), bytes);
    }
    // Only the first eight buffers' worth was captured; the trailing half buffer is never read.
    const std::string expected = input.substr(0, bytes * 8);
    ASSERT_EQ(got.size(), expected.size());
    // std::mismatch returns the end when every byte matches, so the offset equals the size; on
    // failure the printed offset is the first differing byte.
    EXPECT_EQ(std::mismatch(got.begin(), got.end(), expected.begin()).first - got.begin(),
              static_cast<long>(got.size()));
}

TEST_F(WaveAlsaTest, PlaybackWritesEveryBufferInOrder) {
    struct Case {
        int channels;
        int rate;
        uint32_t bytes;
    };
    // The second case changes the period between buffers of different lengths.
    const Case cases[] = {{2, 48000, 4608}, {1, 8000, 320}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        seen.clear();
        ::unlink((dir / "playback_out.raw").c_str());
        auto out = CreateWaveOut("tavo_test_playback");
        ASSERT_EQ(out->Open(Number("tavo_test_playback", false), WaveFormat{c.channels, c.rate, 16},
                            loop),
                  MMSYSERR_NOERROR);
        EXPECT_EQ(out->SetVolume(0xFFFF, 0xFFFF), MMSYSERR_NOTSUPPORTED);  // no card, no mixer
        std::vector<std::string> blocks;
        std::vector<WaveHeader> headers(6);
        std::string expected;
        for (size_t i = 0; i < headers.size(); ++i) {
            // Later buffers are half as long.
            blocks.push_back(PatternBytes(i < 3 ? c.bytes : c.bytes / 2, static_cast<uint32_t>(i)));
            expected += blocks.back();
        }
        for (size_t i = 0; i < headers.size(); ++i) {
            headers[i].data = reinterpret_cast<uint8_t*>(blocks[i].data());
            headers[i].bufferLength = static_cast<uint32_t>(blocks[i].size());
            ASSERT_EQ(out->PrepareHeader(&headers[i]), MMSYSERR_NOERROR);
            ASSERT_EQ(out->Write(&headers[i]), MMSYSERR_NOERROR);
        }
        ASSERT_TRUE(WaitFor(6));
        for (size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].msg, MM_WOM_DONE);
            EXPECT_EQ(reinterpret_cast<WaveHeader*>(seen[i].lParam), &headers[i]);
            EXPECT_EQ(out->UnprepareHeader(&headers[i]), MMSYSERR_NOERROR);
        }
        ASSERT_EQ(out->Close(), MMSYSERR_NOERROR);
        // The file must equal the buffers joined in write order, byte for byte.
        EXPECT_TRUE(test::ReadFileBytes(dir / "playback_out.raw") == expected);
    }
}

TEST_F(WaveAlsaTest, OpenFailuresMapOntoTheEngineCodes) {
    struct Case {
        const char* device;  // nullptr: a number past the end of the list
        WaveFormat format;
        int expected;
    };
    const Case cases[] = {
        {nullptr, WaveFormat{2, 48000, 16}, MMSYSERR_BADDEVICEID},
        {"tavo_test_missing", WaveFormat{2, 48000, 16}, MMSYSERR_BADDEVICEID},
        {"tavo_test_stereo_only", WaveFormat{1, 48000, 16}, WAVERR_BADFORMAT},
        {"tavo_test_stereo_only", WaveFormat{2, 48000, 16}, MMSYSERR_NOERROR},
        {"tavo_test_alaw_only", WaveFormat{2, 48000, 16}, WAVERR_BADFORMAT},
    };
    for (bool capture : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.device ? c.device : "past the end") +
                         (capture ? " capture" : " playback"));
            // The list size is one past the last valid index, the first number no device has.
            const int number = c.device ? Number(c.device, capture)
                                        : static_cast<int>((capture ? EnumerateCaptureDevices()
                                                                    : EnumeratePlaybackDevices())
                                                               .size());
            ASSERT_GE(number, 0);
            if (capture)
                EXPECT_EQ(CreateWaveIn("x")->Open(number, c.format, loop), c.expected);
            else
                EXPECT_EQ(CreateWaveOut("x")->Open(number, c.format, loop), c.expected);
        }
    }
}

// A busy device needs a card that one process holds; the file and null plugins never refuse a
// second opener, so the mapping itself is checked here.
TEST(WaveAlsaErrorTest, ErrnoMapsOntoTheEngineCodes) {
    struct Case {
        int err;
        int open;
        int format;
    };
    const Case cases[] = {
        {-ENOENT, MMSYSERR_BADDEVICEID, MMSYSERR_BADDEVICEID},
        {-ENODEV, MMSYSERR_BADDEVICEID, MMSYSERR_BADDEVICEID},
        {-ENXIO, MMSYSERR_BADDEVICEID, MMSYSERR_BADDEVICEID},
        {-EBUSY, MMSYSERR_ALLOCATED, MMSYSERR_ALLOCATED},
        {-ENOMEM, MMSYSERR_NOMEM, MMSYSERR_NOMEM},
        {-EINVAL, MMSYSERR_ERROR, WAVERR_BADFORMAT},
        {-EACCES, MMSYSERR_ERROR, MMSYSERR_ERROR},
        {-EIO, MMSYSERR_ERROR, MMSYSERR_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        // The same errno can map differently by stage: -EINVAL is a general error at open but a
        // bad format when the format is set.
        EXPECT_EQ(MapAlsaOpenError(c.err), c.open);
        EXPECT_EQ(MapAlsaFormatError(c.err), c.format);
    }
}

}  // namespace
}  // namespace tavo::platform
