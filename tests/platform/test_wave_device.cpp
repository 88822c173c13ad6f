// Wave devices through the virtual backends: the buffer-header contract (order, flags, resets),
// tone and WAV file devices, device names and the open failure texts.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/message_loop.h"
#include "platform/messages.h"
#include "platform/wave_device.h"
#include "platform/wave_virtual.h"
#include "support/temp_dir.h"

namespace tavo::platform {
namespace {

// Buffers owned by the test, as the engine owns its blocks.
struct Buffers {
    // Fills every block with 0xA5 rather than zero, so a buffer a device never wrote still differs
    // from one it filled with silence. The headers vector is sized once, before any pointer to its
    // elements reaches a device; resizing it later would move the headers the device still holds.
    Buffers(size_t count, uint32_t bytes) : blocks(count, std::vector<uint8_t>(bytes, 0xA5)) {
        headers.resize(count);
        for (size_t i = 0; i < count; ++i) {
            headers[i].data = blocks[i].data();
            headers[i].bufferLength = bytes;
            // Stores the index in user, and ExpectReturnedInOrder checks that the device hands the
            // field back unchanged.
            headers[i].user = static_cast<intptr_t>(i);
        }
    }
    // Owns the sample memory that each header's data points into; it is never resized after
    // construction, so those pointers stay valid for the object's lifetime.
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<WaveHeader> headers;
};

// Completed buffers as the window procedure would see them.
struct Completions {
    // The handler records a message in seen before it calls onMessage, so seen also counts
    // messages whose hook queued the buffer again.
    Completions() {
        loop.SetHandler([this](const Message& m) {
            seen.push_back(m);
            if (onMessage)
                onMessage(m);
        });
    }
    // Dispatches until `count` messages arrived; the bound only keeps a broken device from
    // hanging the run.
    bool WaitFor(size_t count) {
        // Twenty seconds from now; past this WaitFor returns false instead of looping on.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (seen.size() < count && std::chrono::steady_clock::now() < giveUp) loop.RunFor(2);
        return seen.size() >= count;
    }
    // Turns lParam back into the header pointer the device posted; it is only valid while the
    // Buffers object that owns the header lives.
    WaveHeader* Header(size_t i) const { return reinterpret_cast<WaveHeader*>(seen[i].lParam); }

    MessageLoop loop;
    std::vector<Message> seen;
    // Optional per-message hook; it sees each message only after it is already stored in seen.
    std::function<void(const Message&)> onMessage;
};

// Checks that every header came back once, in queue order, done and no longer queued.
void ExpectReturnedInOrder(const Completions& done, uint32_t msg, Buffers& buffers) {
    // ASSERT rather than EXPECT, so the loop below never indexes headers past their end when the
    // counts differ.
    ASSERT_EQ(done.seen.size(), buffers.headers.size());
    for (size_t i = 0; i < done.seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(done.seen[i].msg, msg);
        // Compares addresses: the device must return the caller's own header, not a copy of it.
        EXPECT_EQ(done.Header(i), &buffers.headers[i]);
        EXPECT_TRUE(buffers.headers[i].flags & WHDR_DONE);
        EXPECT_FALSE(buffers.headers[i].flags & WHDR_INQUEUE);
        // PREPARED is expected to survive completion; in these tests only UnprepareHeader clears
        // it.
        EXPECT_TRUE(buffers.headers[i].flags & WHDR_PREPARED);
        EXPECT_EQ(buffers.headers[i].user, static_cast<intptr_t>(i));
    }
}

// Copies the raw bytes into native-endian 16-bit samples; an odd trailing byte is dropped, e.g. 7
// bytes give 3 samples.
std::vector<int16_t> Samples(const uint8_t* data, size_t bytes) {
    std::vector<int16_t> out(bytes / 2);
    std::memcpy(out.data(), data, out.size() * 2);
    return out;
}

// Appends the low `bytes` bytes of v, least significant first; e.g. v=0x1234 with bytes=2 appends
// 0x34 then 0x12, and higher bits are cut off.
void PutLe(std::string& s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A canonical 16-bit PCM WAV file, built by hand so the reader is not checked against the writer.
std::string WavBytes(int channels, int rate, const std::string& pcm) {
    std::string s = "RIFF";
    // RIFF size is everything after this field: 4 for "WAVE", 8+16 for the fmt chunk and 8 for the
    // data header, 36 in all, plus the samples.
    PutLe(s, static_cast<uint32_t>(36 + pcm.size()), 4);
    s += "WAVEfmt ";
    // A 16-byte fmt body with format tag 1 (PCM).
    PutLe(s, 16, 4);
    PutLe(s, 1, 2);
    PutLe(s, static_cast<uint32_t>(channels), 2);
    PutLe(s, static_cast<uint32_t>(rate), 4);
    // Byte rate is rate × channels × 2, e.g. 44100 × 2 × 2 = 176400 for 16-bit stereo.
    PutLe(s, static_cast<uint32_t>(rate * channels * 2), 4);
    // Block align is one frame: 2 bytes per channel, so 4 for stereo.
    PutLe(s, static_cast<uint32_t>(channels * 2), 2);
    PutLe(s, 16, 2);
    s += "data";
    PutLe(s, static_cast<uint32_t>(pcm.size()), 4);
    return s + pcm;
}

// Deterministic non-trivial samples (every byte value occurs).
std::string PatternPcm(size_t bytes) {
    std::string pcm(bytes, '\0');
    // Fixed seed, so every call with the same size yields the same bytes and expected output can
    // be rebuilt.
    uint32_t x = 12345;
    for (auto& c : pcm) {
        x = x * 1103515245u + 12345u;
        // The char conversion keeps only the low byte of x >> 16, i.e. bits 16 to 23 of the state.
        c = static_cast<char>(x >> 16);
    }
    return pcm;
}

// The table shows the parsing rules: kind prefixes are case-sensitive, "null" must match whole,
// "fast:" may appear once and only in front of a virtual kind, and the argument is everything
// after the kind prefix, spaces included, possibly empty.
TEST(WaveDeviceNameTest, VirtualNamesAreRecognisedByPrefix) {
    using Kind = VirtualDeviceSpec::Kind;
    struct Case {
        const char* name;
        bool isVirtual;
        Kind kind;
        bool fast;
        const char* argument;
    };
    const Case cases[] = {
        {"null", true, Kind::kNull, false, ""},
        {"fast:null", true, Kind::kNull, true, ""},
        {"tone:1000", true, Kind::kTone, false, "1000"},
        {"fast:tone:440.5", true, Kind::kTone, true, "440.5"},
        {"tone:", true, Kind::kTone, false, ""},
        {"file:/tmp/a b.wav", true, Kind::kFile, false, "/tmp/a b.wav"},
        {"fast:file:rel/x.wav", true, Kind::kFile, true, "rel/x.wav"},
        {"nullx", false, Kind::kNull, false, ""},
        {"Tone:1000", false, Kind::kNull, false, ""},
        {"default", false, Kind::kNull, false, ""},
        {"plughw:CARD=PCH,DEV=0", false, Kind::kNull, false, ""},
        {"fast:hw:0", false, Kind::kNull, false, ""},
        {"fast:fast:null", false, Kind::kNull, false, ""},
        {"", false, Kind::kNull, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualDeviceSpec spec;
        // Both entry points must agree on every name; ASSERT stops before spec fields are checked
        // against a wrong verdict.
        ASSERT_EQ(ParseVirtualDeviceName(c.name, &spec), c.isVirtual);
        EXPECT_EQ(IsVirtualWaveDevice(c.name), c.isVirtual);
        // The spec left by a refused name is not part of the contract and is not examined.
        if (!c.isVirtual)
            continue;
        EXPECT_EQ(spec.kind, c.kind);
        EXPECT_EQ(spec.fast, c.fast);
        EXPECT_EQ(spec.argument, c.argument);
    }
}

// As the cases show, resolving returns the index of the first device whose name or whole
// description equals the given text exactly and case-sensitively; with no match the configured
// number comes back untouched, even -1 or 7 with only four devices.
TEST(WaveDeviceNameTest, ResolveMatchesTheFullNameExactlyElseKeepsTheNumber) {
    const std::vector<WaveDeviceInfo> devices = {
        {"default", "Default ALSA device"},
        {"plughw:CARD=PCH,DEV=0", "HDA Intel PCH, ALC892 Analog\nHardware device"},
        {"plughw:CARD=USB,DEV=0", "USB Audio CODEC, USB Audio\nHardware device"},
        {"pulse", "plughw:CARD=USB,DEV=0"},  // a description equal to another's name
    };
    struct Case {
        const char* name;
        int configured;
        int expected;
    };
    const Case cases[] = {
        {"default", 3, 0},
        {"plughw:CARD=USB,DEV=0", 0, 2},  // the name wins over an equal description
        {"HDA Intel PCH, ALC892 Analog\nHardware device", 0, 1},
        {"HDA Intel PCH, ALC892 Analog", 7, 7},  // the first line alone is not the full name
        {"plughw:CARD=PCH", 5, 5},
        {"PULSE", 2, 2},
        {"", 1, 1},
        {"nothing", -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ResolveWaveDevice(c.name, c.configured, devices), c.expected);
    }
    // An empty device list also keeps the configured number.
    EXPECT_EQ(ResolveWaveDevice("pulse", 9, std::vector<WaveDeviceInfo>{}), 9);
    // Virtual names are never looked up.
    EXPECT_EQ(ResolveWaveDevice("tone:1000", 4, true), 4);
}

// Capture and playback have separate texts; codes without a text of their own fall back to a
// generic one, code 2 leaves the device name out, and code 32 includes the sample rate passed in.
TEST(WaveOpenErrorTextTest, EveryCodeHasItsText) {
    struct Case {
        bool capture;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {true, 2, "Audio input not present."},
        {true, 4, "Audio input:\nMic X\nIs already being used."},
        {true, 32,
         "Audio input:\nMic X\nFormat can not be set.\nPossibly sample-rate:44100, can not be "
         "set."},
        {true, 1, "Audio input:\nMic X\nCan not be used.\nUnknown reason."},
        {true, 3, "Audio input:\nMic X\nCan not be used.\nUnknown reason."},
        {true, 33, "Audio input:\nMic X\nCan not be used.\nUnknown reason."},
        {false, 2, "Audio output not present."},
        {false, 3, "Audio output:\nMic X\ndriver failed enable"},
        {false, 4, "Audio output:\nMic X\nIs already being used."},
        {false, 5, "Audio output:\nMic X\ndevice handle is invalid"},
        {false, 6, "Audio output:\nMic X\no device driver present"},
        {false, 7, "Audio output:\nMic X\nmemory allocation error"},
        {false, 8, "Audio output:\nMic X\nfunction isn't supported"},
        {false, 9, "Audio output:\nMic X\nerror value out of range"},
        {false, 10, "Audio output:\nMic X\ninvalid flag passed"},
        {false, 11, "Audio output:\nMic X\ninvalid parameter passed"},
        {false, 32,
         "Audio output:\nMic X\nFormat can not be set.\nPossibly sample-rate:44100, can not be "
         "set."},
        {false, 33, "Audio output:\nMic X\nOutput is already playing.\n"},
        {false, 35, "Audio output:\nMic X\nDevice is synchronous.\n"},
        {false, 1, "Audio output:\nMic X\nCan not be used.\nUnspecified error returned."},
        {false, 34, "Audio output:\nMic X\nCan not be used.\nUnspecified error returned."},
    };
    for (const Case& c : cases) {
        // Labels each case with its direction and code, since several share a text.
        SCOPED_TRACE(std::string(c.capture ? "in " : "out ") + std::to_string(c.code));
        EXPECT_EQ(WaveOpenErrorText(c.capture, c.code, "Mic X", 44100), c.text);
    }
    // A name holding '%' is text, not a format.
    EXPECT_EQ(WaveOpenErrorText(true, 4, "100% %s %d", 0),
              "Audio input:\n100% %s %d\nIs already being used.");
}

TEST(WaveDeviceTest, ToneHasItsFrequencyAndLevelInEveryChannel) {
    struct Case {
        double hz;
        int rate;
        int channels;
    };
    const Case cases[] = {{1000, 48000, 2}, {440, 44100, 1}, {3000, 8000, 1}, {997, 32000, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hz);
        Completions done;
        // std::to_string of a double gives e.g. "1000.000000", so the tone argument must accept a
        // decimal with trailing zeros.
        auto in = CreateWaveIn("fast:tone:" + std::to_string(c.hz));
        const WaveFormat format{c.channels, c.rate, 16};
        ASSERT_EQ(in->Open(kWaveMapper, format, done.loop), MMSYSERR_NOERROR);
        // Exactly one second in buffers of a 100th of a second: the phase must run on across them.
        const uint32_t bytes = static_cast<uint32_t>(c.rate / 100 * format.BlockAlign());
        Buffers buffers(100, bytes);
        for (auto& h : buffers.headers) {
            ASSERT_EQ(in->PrepareHeader(&h), MMSYSERR_NOERROR);
            // Buffers are prepared before they are queued; AddBuffer on an unprepared header is
            // refused, as the misuse test shows.
            ASSERT_EQ(in->AddBuffer(&h), MMSYSERR_NOERROR);
        }
        ASSERT_EQ(in->Start(), MMSYSERR_NOERROR);
        ASSERT_TRUE(done.WaitFor(100));
        ExpectReturnedInOrder(done, MM_WIM_DATA, buffers);

        std::vector<int16_t> mono;
        for (auto& h : buffers.headers) {
            ASSERT_EQ(h.bytesRecorded, bytes);
            std::vector<int16_t> s = Samples(h.data, h.bytesRecorded);
            // Walks frame by frame: every channel must equal channel 0, and only channel 0 goes
            // into mono.
            for (size_t f = 0; f < s.size(); f += static_cast<size_t>(c.channels)) {
                for (int ch = 1; ch < c.channels; ++ch) ASSERT_EQ(s[f + ch], s[f]);
                mono.push_back(s[f]);
            }
        }
        // Exactly one second of frames across all hundred buffers, so the crossing count below is
        // crossings per second.
        ASSERT_EQ(mono.size(), static_cast<size_t>(c.rate));
        int rising = 0;
        int peak = 0;
        double maxStep = 0;
        for (size_t i = 1; i < mono.size(); ++i) {
            // Counts negative-to-non-negative crossings, one per period; over one second that is
            // the frequency, give or take one for where the phase starts.
            if (mono[i - 1] < 0 && mono[i] >= 0)
                ++rising;
            peak = std::max(peak, std::abs(static_cast<int>(mono[i])));
            // Largest difference between neighbouring samples, checked against the steepest slope
            // a clean sine can have.
            maxStep = std::max(maxStep, std::abs(double(mono[i]) - mono[i - 1]));
        }
        EXPECT_NEAR(rising, c.hz, 1.0);
        // -6 dBFS: half of full scale, within the last sample step of the crest.
        EXPECT_LE(peak, 16423);
        // A sample can miss the crest by at most half a sample period, i.e. a phase of π·hz/rate,
        // hence the cos factor; e.g. 3000 Hz at 8000 Hz gives cos(3π/8) ≈ 0.38 of the amplitude.
        // The −1 allows for rounding.
        EXPECT_GE(peak, kToneAmplitude * std::cos(M_PI * c.hz / c.rate) - 1);
        // No jump anywhere, buffer edges included.
        EXPECT_LE(maxStep, 2 * M_PI * c.hz / c.rate * kToneAmplitude + 1);

        // Teardown in the order the device accepts: stop, unprepare each returned header, then
        // close.
        EXPECT_EQ(in->Stop(), MMSYSERR_NOERROR);
        for (auto& h : buffers.headers) EXPECT_EQ(in->UnprepareHeader(&h), MMSYSERR_NOERROR);
        EXPECT_EQ(in->Close(), MMSYSERR_NOERROR);
    }
}

// File capture into file playback, the engine's way: each returned capture buffer is written to
// the output and comes back from it before it is queued for capture again.
TEST(WaveDeviceTest, FileCaptureToFilePlaybackIsBitExact) {
    test::TempDir dir;
    const WaveFormat format{2, 44100, 16};
    // 4608 bytes are 1152 stereo 16-bit frames.
    const uint32_t bytes = 4608;
    // Three and a half buffers of samples: the rest of the fourth must be silence.
    const std::string pcm = PatternPcm(bytes * 3 + bytes / 2);
    // The input file is built by WavBytes, not by the writer under test.
    test::WriteFileBytes(dir / "in.wav", WavBytes(2, 44100, pcm));

    Completions done;
    auto in = CreateWaveIn("fast:file:" + dir / "in.wav");
    auto out = CreateWaveOut("fast:file:" + dir / "out.wav");
    ASSERT_EQ(in->Open(kWaveMapper, format, done.loop), MMSYSERR_NOERROR);
    ASSERT_EQ(out->Open(kWaveMapper, format, done.loop), MMSYSERR_NOERROR);

    // Two buffers are added up front and the hook adds more until six in all, so six captures and
    // six playbacks complete: twelve messages.
    const size_t kRounds = 6;
    Buffers buffers(2, bytes);
    size_t added = 0;
    // A header moves between devices: unprepared from the one that returned it before it is
    // prepared on the other, since a header prepared on one device is not handed to the other
    // without that step.
    done.onMessage = [&](const Message& m) {
        auto* h = reinterpret_cast<WaveHeader*>(m.lParam);
        if (m.msg == MM_WIM_DATA) {
            // Every capture buffer comes back full, including those past the end of the file.
            ASSERT_EQ(h->bytesRecorded, bytes);
            ASSERT_EQ(in->UnprepareHeader(h), MMSYSERR_NOERROR);
            ASSERT_EQ(out->PrepareHeader(h), MMSYSERR_NOERROR);
            ASSERT_EQ(out->Write(h), MMSYSERR_NOERROR);
        } else if (m.msg == MM_WOM_DONE) {
            ASSERT_EQ(out->UnprepareHeader(h), MMSYSERR_NOERROR);
            // Stops re-queueing after the sixth add, so capture gets exactly six buffers and the
            // message count stays bounded.
            if (added < kRounds) {
                ASSERT_EQ(in->PrepareHeader(h), MMSYSERR_NOERROR);
                ASSERT_EQ(in->AddBuffer(h), MMSYSERR_NOERROR);
                ++added;
            }
        }
    };
    for (auto& h : buffers.headers) {
        ASSERT_EQ(in->PrepareHeader(&h), MMSYSERR_NOERROR);
        ASSERT_EQ(in->AddBuffer(&h), MMSYSERR_NOERROR);
        ++added;
    }
    ASSERT_EQ(in->Start(), MMSYSERR_NOERROR);
    ASSERT_TRUE(done.WaitFor(2 * kRounds));
    // Reset still succeeds when no buffer is queued.
    EXPECT_EQ(in->Reset(), MMSYSERR_NOERROR);
    EXPECT_EQ(in->Close(), MMSYSERR_NOERROR);
    EXPECT_EQ(out->Close(), MMSYSERR_NOERROR);

    const std::string written = test::ReadFileBytes(dir / "out.wav");
    std::string expected = pcm;
    // Six buffers are 27648 bytes; the file supplies 16128, and the rest (the second half of
    // buffer four and buffers five and six) must be zero. The output must also match WavBytes'
    // header byte for byte.
    expected.resize(bytes * kRounds, '\0');
    EXPECT_EQ(written, WavBytes(2, 44100, expected));
}

TEST(WaveDeviceTest, CaptureResetReturnsQueuedBuffersInOrder) {
    // Without Start nothing is filled: every buffer comes back empty. With the clock running a
    // buffer may or may not have finished before the reset: it comes back full or empty, once.
    const std::pair<const char*, bool> cases[] = {
        {"fast:tone:1000", false}, {"tone:1000", false}, {"tone:1000", true}};
    for (const auto& [name, start] : cases) {
        SCOPED_TRACE(std::string(name) + (start ? " started" : ""));
        {
            Completions done;
            auto in = CreateWaveIn(name);
            ASSERT_EQ(in->Open(kWaveMapper, WaveFormat{2, 48000, 16}, done.loop), 0);
            // A quarter of a second each: with the clock, Reset comes long before the last one.
            const uint32_t bytes = 12000 * 4;
            Buffers buffers(5, bytes);
            for (auto& h : buffers.headers) {
                ASSERT_EQ(in->PrepareHeader(&h), MMSYSERR_NOERROR);
                ASSERT_EQ(in->AddBuffer(&h), MMSYSERR_NOERROR);
            }
            if (start) {
                ASSERT_EQ(in->Start(), MMSYSERR_NOERROR);
            }
            if (!start) {
                // Not started, the device still owns every queued buffer: unpreparing one and
                // closing are both refused with STILLPLAYING.
                EXPECT_EQ(in->UnprepareHeader(&buffers.headers[4]), WAVERR_STILLPLAYING);
                EXPECT_EQ(in->Close(), WAVERR_STILLPLAYING);
            }
            ASSERT_EQ(in->Reset(), MMSYSERR_NOERROR);
            // Reset hands everything back before it returns.
            EXPECT_TRUE(done.WaitFor(5));
            EXPECT_EQ(done.loop.DispatchPending(), 0u);
            ExpectReturnedInOrder(done, MM_WIM_DATA, buffers);
            bool emptySeen = false;
            for (auto& h : buffers.headers) {
                // A returned buffer is either full or empty, never partly filled.
                EXPECT_TRUE(h.bytesRecorded == 0 || h.bytesRecorded == bytes);
                if (!start) {
                    EXPECT_EQ(h.bytesRecorded, 0u);
                }
                // Once one came back empty, none after it was filled.
                if (emptySeen) {
                    EXPECT_EQ(h.bytesRecorded, 0u);
                }
                // Latches once an empty buffer was seen, so every later buffer must be empty too.
                emptySeen = emptySeen || h.bytesRecorded == 0;
                EXPECT_EQ(in->UnprepareHeader(&h), MMSYSERR_NOERROR);
                // After Reset each header can be unprepared, and that clears PREPARED.
                EXPECT_FALSE(h.flags & WHDR_PREPARED);
            }
            EXPECT_EQ(in->Close(), MMSYSERR_NOERROR);
        }
    }
}

// A stalled loop whose queue is full: buffers completed meanwhile wait for room instead of
// being dropped, come back in queue order once the loop runs again, and capture goes on.
TEST(WaveDeviceTest, CaptureGoesOnAfterTheMessageQueueWasFull) {
    for (const char* name : {"tone:1000", "fast:tone:1000"}) {
        SCOPED_TRACE(name);
        // Built with 6; the loop below posts until Post refuses, so the queue is full whatever
        // that limit means.
        MessageLoop loop(6);
        // 480 frames of 4 bytes: 10 ms at 48 kHz.
        Buffers buffers(4, 480 * 4);  // 10 ms each
        std::vector<WaveHeader*> seen;
        auto in = CreateWaveIn(name);
        ASSERT_EQ(in->Open(kWaveMapper, WaveFormat{2, 48000, 16}, loop), MMSYSERR_NOERROR);
        // Fillers are ignored; each completed buffer is re-queued at once, so the four headers
        // cycle and completion i must be header i % 4.
        loop.SetHandler([&](const Message& m) {
            if (m.msg != MM_WIM_DATA)
                return;
            auto* h = reinterpret_cast<WaveHeader*>(m.lParam);
            seen.push_back(h);
            EXPECT_EQ(h->bytesRecorded, h->bufferLength);
            // Back to the device, as the engine does.
            EXPECT_EQ(in->AddBuffer(h), MMSYSERR_NOERROR);
        });
        for (auto& h : buffers.headers) {
            ASSERT_EQ(in->PrepareHeader(&h), MMSYSERR_NOERROR);
            ASSERT_EQ(in->AddBuffer(&h), MMSYSERR_NOERROR);
        }
        // Other posters filled the queue; the loop does not run while every buffer completes.
        while (loop.Post(WM_APP + 1)) {
        }
        ASSERT_EQ(in->Start(), MMSYSERR_NOERROR);
        // The loop is not run during this sleep, so the four queued buffers complete while no
        // message can be posted.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));

        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (seen.size() < 40 && std::chrono::steady_clock::now() < giveUp) loop.RunFor(2);
        ASSERT_GE(seen.size(), 40u);
        for (size_t i = 0; i < seen.size(); ++i)
            ASSERT_EQ(seen[i], &buffers.headers[i % 4]) << "out of order at " << i;

        // Cleared so nothing dispatched from here on calls AddBuffer on the device being reset and
        // closed.
        loop.SetHandler(nullptr);
        ASSERT_EQ(in->Reset(), MMSYSERR_NOERROR);
        EXPECT_EQ(in->Close(), MMSYSERR_NOERROR);
    }
}

TEST(WaveDeviceTest, PlaybackPauseHoldsAndResetReturnsEverything) {
    for (const char* name : {"fast:null", "null"}) {
        SCOPED_TRACE(name);
        Completions done;
        auto out = CreateWaveOut(name);
        ASSERT_EQ(out->Open(kWaveMapper, WaveFormat{1, 8000, 16}, done.loop), MMSYSERR_NOERROR);
        // The null output refuses volume with NOTSUPPORTED once open; before Open the misuse test
        // sees INVALHANDLE.
        EXPECT_EQ(out->SetVolume(0x8000, 0x8000), MMSYSERR_NOTSUPPORTED);
        Buffers buffers(4, 1600);
        // Paused before the first write, so no buffer can start playing.
        ASSERT_EQ(out->Pause(), MMSYSERR_NOERROR);
        for (auto& h : buffers.headers) {
            ASSERT_EQ(out->PrepareHeader(&h), MMSYSERR_NOERROR);
            ASSERT_EQ(out->Write(&h), MMSYSERR_NOERROR);
            EXPECT_TRUE(h.flags & WHDR_INQUEUE);
        }
        // Paused: the device still owns every buffer.
        done.loop.DispatchPending();
        EXPECT_TRUE(done.seen.empty());
        // A queued header can be neither unprepared nor written again, and Close is refused while
        // any is queued.
        EXPECT_EQ(out->UnprepareHeader(&buffers.headers[0]), WAVERR_STILLPLAYING);
        EXPECT_EQ(out->Write(&buffers.headers[0]), WAVERR_STILLPLAYING);
        EXPECT_EQ(out->Close(), WAVERR_STILLPLAYING);

        // Reset hands all four back in queue order and also ends the pause.
        ASSERT_EQ(out->Reset(), MMSYSERR_NOERROR);
        EXPECT_TRUE(done.WaitFor(4));
        ExpectReturnedInOrder(done, MM_WOM_DONE, buffers);

        // After the reset the device plays again (the pause ended with it).
        done.seen.clear();
        // The headers are still prepared from before, so Write alone queues them.
        for (auto& h : buffers.headers) ASSERT_EQ(out->Write(&h), MMSYSERR_NOERROR);
        EXPECT_TRUE(done.WaitFor(4));
        ExpectReturnedInOrder(done, MM_WOM_DONE, buffers);
        for (auto& h : buffers.headers) EXPECT_EQ(out->UnprepareHeader(&h), MMSYSERR_NOERROR);
        EXPECT_EQ(out->Close(), MMSYSERR_NOERROR);
    }
}

// The engine asks the output what it still holds and whether it ran dry: with the main thread
// held up, the played buffers' messages wait while the device already has a gap.
TEST(WaveDeviceTest, PlaybackTellsWhatItHoldsAndWhenItRanDry) {
    const struct {
        const char* name;
        uint32_t dryRuns;                         // after the queue ran empty once
    } cases[] = {{"null", 1}, {"fast:null", 0}};  // without a clock nothing is a gap
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Completions done;
        auto out = CreateWaveOut(c.name);
        ASSERT_EQ(out->Open(kWaveMapper, WaveFormat{1, 8000, 16}, done.loop), MMSYSERR_NOERROR);
        // 160 bytes are 80 mono 16-bit frames: 10 ms at 8 kHz.
        Buffers buffers(3, 160);  // 10 ms each
        // Held: buffers waiting for the restart are no gap.
        ASSERT_EQ(out->Pause(), MMSYSERR_NOERROR);
        for (auto& h : buffers.headers) {
            ASSERT_EQ(out->PrepareHeader(&h), MMSYSERR_NOERROR);
            ASSERT_EQ(out->Write(&h), MMSYSERR_NOERROR);
        }
        // PendingBuffers counts written buffers not yet handed back; after Close it reports -1.
        EXPECT_EQ(out->PendingBuffers(), 3);
        EXPECT_EQ(out->DryRuns(), 0u);
        ASSERT_EQ(out->Restart(), MMSYSERR_NOERROR);
        // Nothing dispatched: the device plays on and runs dry (the bound only guards a hang).
        for (int i = 0; i < 4000 && out->DryRuns() < c.dryRuns; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Messages are only dispatched here, after the device has played everything.
        ASSERT_TRUE(done.WaitFor(3));
        EXPECT_EQ(out->PendingBuffers(), 0);
        EXPECT_EQ(out->DryRuns(), c.dryRuns);
        for (auto& h : buffers.headers) EXPECT_EQ(out->UnprepareHeader(&h), MMSYSERR_NOERROR);
        EXPECT_EQ(out->Close(), MMSYSERR_NOERROR);
        EXPECT_EQ(out->PendingBuffers(), -1);
    }
}

TEST(WaveDeviceTest, PlaybackRestartResumesInQueueOrder) {
    Completions done;
    auto out = CreateWaveOut("fast:null");
    ASSERT_EQ(out->Open(kWaveMapper, WaveFormat{2, 48000, 16}, done.loop), MMSYSERR_NOERROR);
    // 64 buffers: 32 written while paused, 32 after Restart while the first ones play.
    Buffers buffers(64, 4608);
    ASSERT_EQ(out->Pause(), MMSYSERR_NOERROR);
    for (size_t i = 0; i < 32; ++i) {
        ASSERT_EQ(out->PrepareHeader(&buffers.headers[i]), MMSYSERR_NOERROR);
        ASSERT_EQ(out->Write(&buffers.headers[i]), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(out->Restart(), MMSYSERR_NOERROR);
    // Buffers written while the first ones play join the back of the queue.
    for (size_t i = 32; i < 64; ++i) {
        ASSERT_EQ(out->PrepareHeader(&buffers.headers[i]), MMSYSERR_NOERROR);
        ASSERT_EQ(out->Write(&buffers.headers[i]), MMSYSERR_NOERROR);
    }
    ASSERT_TRUE(done.WaitFor(64));
    ExpectReturnedInOrder(done, MM_WOM_DONE, buffers);
    // Close succeeds though every header is still prepared: only queued headers block it.
    EXPECT_EQ(out->Close(), MMSYSERR_NOERROR);
}

TEST(WaveDeviceTest, MisuseIsRefusedWithItsCode) {
    Completions done;
    WaveHeader header;
    uint8_t block[64];
    header.data = block;
    header.bufferLength = sizeof block;

    auto in = CreateWaveIn("fast:null");
    auto out = CreateWaveOut("fast:null");
    // Nothing open yet.
    EXPECT_EQ(in->PrepareHeader(&header), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(in->AddBuffer(&header), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(in->Start(), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(in->Reset(), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(in->Close(), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(out->Write(&header), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(out->SetVolume(1, 1), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(out->Close(), MMSYSERR_INVALHANDLE);

    const WaveFormat stereo{2, 48000, 16};
    ASSERT_EQ(in->Open(kWaveMapper, stereo, done.loop), MMSYSERR_NOERROR);
    // A second Open on an open device is refused with ALLOCATED, and the first stays open, as the
    // later Reset and Close show.
    EXPECT_EQ(in->Open(kWaveMapper, stereo, done.loop), MMSYSERR_ALLOCATED);
    EXPECT_EQ(in->AddBuffer(&header), WAVERR_UNPREPARED);
    EXPECT_EQ(in->PrepareHeader(nullptr), MMSYSERR_INVALPARAM);
    WaveHeader empty;
    // A default header without data is refused at prepare time.
    EXPECT_EQ(in->PrepareHeader(&empty), MMSYSERR_INVALPARAM);
    // 62 bytes are not a multiple of the 4-byte stereo frame: PrepareHeader accepts it, but
    // AddBuffer checks the length and refuses it.
    header.bufferLength = 62;  // not whole stereo frames
    ASSERT_EQ(in->PrepareHeader(&header), MMSYSERR_NOERROR);
    EXPECT_EQ(in->AddBuffer(&header), MMSYSERR_INVALPARAM);
    // Fixing the length of the already prepared header is enough for AddBuffer.
    header.bufferLength = 64;
    EXPECT_EQ(in->AddBuffer(&header), MMSYSERR_NOERROR);
    // Queueing the same header twice, or re-preparing it while queued, is refused with
    // STILLPLAYING.
    EXPECT_EQ(in->AddBuffer(&header), WAVERR_STILLPLAYING);
    EXPECT_EQ(in->PrepareHeader(&header), WAVERR_STILLPLAYING);
    // Reset first, since Close is refused while a buffer is queued.
    EXPECT_EQ(in->Reset(), MMSYSERR_NOERROR);
    EXPECT_EQ(in->Close(), MMSYSERR_NOERROR);
    // A second Close sees no open device.
    EXPECT_EQ(in->Close(), MMSYSERR_INVALHANDLE);
}

TEST(WaveDeviceTest, OpenFailuresGiveTheEngineItsCodes) {
    test::TempDir dir;
    test::WriteFileBytes(dir / "mono22k.wav", WavBytes(1, 22050, PatternPcm(100)));
    test::WriteFileBytes(dir / "stereo48k.wav", WavBytes(2, 48000, PatternPcm(100)));
    test::WriteFileBytes(dir / "junk.wav", "RIFF\x10\0\0\0WAVEjunk");
    std::string float32 = WavBytes(2, 48000, PatternPcm(64));
    // Offset 20 is the low byte of the format tag: 12 bytes of RIFF header plus 8 of fmt chunk
    // header.
    float32[20] = 3;  // format tag: IEEE float
    test::WriteFileBytes(dir / "float.wav", float32);

    struct Case {
        bool capture;
        std::string name;
        WaveFormat format;
        int expected;
    };
    const WaveFormat s48{2, 48000, 16};
    // The cases show: channel counts 0 or 9, rate 0 and bits other than 16 are BADFORMAT; an
    // empty, non-numeric or negative tone is BADDEVICEID; a tone of 24000 at 48000 Hz is BADFORMAT
    // while 23999 opens; a missing or directory file is BADDEVICEID, a file whose format differs
    // from the request is BADFORMAT, and an unparsable one is ERROR.
    const std::vector<Case> cases = {
        {true, "null", WaveFormat{0, 48000, 16}, WAVERR_BADFORMAT},
        {true, "null", WaveFormat{9, 48000, 16}, WAVERR_BADFORMAT},
        {true, "null", WaveFormat{2, 0, 16}, WAVERR_BADFORMAT},
        {true, "null", WaveFormat{2, 48000, 8}, WAVERR_BADFORMAT},
        {false, "null", WaveFormat{2, 48000, 24}, WAVERR_BADFORMAT},
        {true, "tone:", s48, MMSYSERR_BADDEVICEID},
        {true, "tone:abc", s48, MMSYSERR_BADDEVICEID},
        {true, "tone:-5", s48, MMSYSERR_BADDEVICEID},
        {true, "tone:24000", s48, WAVERR_BADFORMAT},
        {true, "tone:23999", s48, MMSYSERR_NOERROR},
        {true, "file:" + dir / "missing.wav", s48, MMSYSERR_BADDEVICEID},
        {true, "file:" + dir / "mono22k.wav", s48, WAVERR_BADFORMAT},
        {true, "file:" + dir / "mono22k.wav", WaveFormat{1, 22050, 16}, MMSYSERR_NOERROR},
        {true, "file:" + dir / "stereo48k.wav", WaveFormat{1, 48000, 16}, WAVERR_BADFORMAT},
        {true, "file:" + dir / "float.wav", s48, WAVERR_BADFORMAT},
        {true, "file:" + dir / "junk.wav", s48, MMSYSERR_ERROR},
        {true, "file:" + dir.path(), s48, MMSYSERR_BADDEVICEID},
        {false, "file:" + dir / "no/such/folder.wav", s48, MMSYSERR_BADDEVICEID},
        {false, "file:" + dir / "new.wav", s48, MMSYSERR_NOERROR},
        {false, "tone:1000", s48, MMSYSERR_NOERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + (c.capture ? " in" : " out"));
        // A fresh loop per case; each device is destroyed at the end of its branch.
        MessageLoop loop;
        if (c.capture) {
            auto in = CreateWaveIn(c.name);
            EXPECT_EQ(in->Open(kWaveMapper, c.format, loop), c.expected);
        } else {
            auto out = CreateWaveOut(c.name);
            EXPECT_EQ(out->Open(kWaveMapper, c.format, loop), c.expected);
        }
    }
}

TEST(WaveDeviceTest, ClosingWithoutResetDropsBuffersWithoutPosting) {
    Completions done;
    // Declared outside the block, so the headers outlive the device that holds them.
    Buffers buffers(3, 400);
    {
        // 400 bytes are 200 mono 16-bit frames, 25 ms at 8 kHz; Start is never called.
        auto in = CreateWaveIn("tone:100");
        ASSERT_EQ(in->Open(kWaveMapper, WaveFormat{1, 8000, 16}, done.loop), MMSYSERR_NOERROR);
        for (auto& h : buffers.headers) {
            ASSERT_EQ(in->PrepareHeader(&h), MMSYSERR_NOERROR);
            ASSERT_EQ(in->AddBuffer(&h), MMSYSERR_NOERROR);
        }
    }  // destroyed while owning the buffers
    done.loop.DispatchPending();
    EXPECT_TRUE(done.seen.empty());
    // Destroying the device clears INQUEUE on each header it held, without posting anything.
    for (auto& h : buffers.headers) EXPECT_FALSE(h.flags & WHDR_INQUEUE);
}

}  // namespace
}  // namespace tavo::platform
