/*
 * Implements the virtual wave devices. ParseVirtualDeviceName splits a name into an optional fast
 * flag, a kind and its argument. VirtualWaveIn and VirtualWaveOut only build a VirtualTransport in
 * OpenTransport, checking the tone frequency or opening the WAV file; the shared queue's I/O
 * thread then calls Begin, Transfer and Wait on it. Without fast mode, Transfer returns 0 until
 * the buffer's duration has passed since the previous one, so buffers complete at the audio rate.
 * Capture fills buffers with silence, a sine or file data, and playback writes only for a file
 * device.
 */
#include "platform/wave_virtual.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "core/log.h"
#include "platform/wav_file.h"

namespace tavo::platform {

namespace {

constexpr char kFastPrefix[] = "fast:";
constexpr char kTonePrefix[] = "tone:";
constexpr char kFilePrefix[] = "file:";

// A prefix longer than text compares against the whole text, so "fas" does not match "fast:".
bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

using Clock = std::chrono::steady_clock;

// One direction of a virtual device. Without fast mode a buffer is moved whole once its
// duration has passed on the monotonic clock since the previous one.
class VirtualTransport : public WaveTransport {
  public:
    VirtualTransport(const VirtualDeviceSpec& spec, const WaveFormat& format, bool capture)
        : kind_(spec.kind), fast_(spec.fast), capture_(capture), format_(format) {}

    WavReader& Reader() { return reader_; }
    WavWriter& Writer() { return writer_; }
    void SetFrequency(double hz) { step_ = hz / format_.sampleRate; }

    // Restarts the clock at now, so the first buffer after start, reset or running dry is due one
    // buffer duration later instead of rushing to catch up on the idle time.
    int Begin(uint32_t) override {
        const Clock::time_point now = Clock::now();
        // The file holds only what was played: a pause in the middle is named in the log, so
        // that the file's timeline can be mapped back to the clock.
        if (idle_ && !fast_ && !capture_ && kind_ == VirtualDeviceSpec::Kind::kFile) {
            // clock_ still holds the due time of the last buffer played, so this is how long
            // playback sat idle after it.
            const auto gap =
                std::chrono::duration_cast<std::chrono::milliseconds>(now - clock_).count();
            if (gap > 0)
                Log("Wave file output: nothing played for %lld ms after %llu ms of audio",
                    static_cast<long long>(gap),
                    static_cast<unsigned long long>(framesDone_ * 1000 / format_.sampleRate));
        }
        idle_ = false;
        clock_ = now;
        return 0;
    }

    void Idle() override { idle_ = true; }
    // Only the clocked mode takes buffers at the audio rate, so only there does an empty queue
    // leave an audible gap.
    bool EmptyQueueIsGap() const override { return !fast_; }

    // Moves a buffer whole or not at all. For example, 19200 bytes of 16-bit stereo at 48000 Hz is
    // 4800 frames, due 100 ms after clock_; before then it returns 0 and leaves due_ for Wait.
    long Transfer(uint8_t* data, uint32_t bytes) override {
        if (!fast_) {
            const auto due = clock_ + BufferDuration(bytes);
            if (Clock::now() < due) {
                due_ = due;
                return 0;
            }
            // Advancing to the due time rather than to now keeps the long-run rate exact; after a
            // late wakeup the next buffers are already due and move without waiting.
            clock_ = due;
        }
        if (capture_)
            Produce(data, bytes);
        else
            Consume(data, bytes);
        framesDone_ += bytes / static_cast<uint32_t>(format_.BlockAlign());
        return static_cast<long>(bytes);
    }

    // Sleeps until due_ or until wakeFd is readable; the ppoll result is not needed because the
    // caller simply tries Transfer again.
    void Wait(int wakeFd) override {
        pollfd pfd{wakeFd, POLLIN, 0};
        const auto left = due_ - Clock::now();
        if (left <= Clock::duration::zero())
            return;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        ::ppoll(&pfd, 1, &timeout, nullptr);
    }

    // Nothing is buffered here to drop; marking idle makes the next Begin restart the clock.
    void Halt() override { idle_ = true; }

  private:
    // Truncated to whole frames and whole nanoseconds, for example 4800 frames at 48000 Hz is
    // 100000000 ns.
    Clock::duration BufferDuration(uint32_t bytes) const {
        const uint64_t frames = bytes / static_cast<uint32_t>(format_.BlockAlign());
        return std::chrono::duration_cast<Clock::duration>(
            std::chrono::nanoseconds(frames * 1000000000ull / format_.sampleRate));
    }

    void Produce(uint8_t* data, uint32_t bytes) {
        switch (kind_) {
            case VirtualDeviceSpec::Kind::kNull:
                std::memset(data, 0, bytes);
                break;
            case VirtualDeviceSpec::Kind::kTone:
                Tone(data, bytes);
                break;
            case VirtualDeviceSpec::Kind::kFile: {
                const size_t got = reader_.Read(data, bytes);
                // Zero-fills whatever the reader did not supply, so after the end of the file
                // every buffer is pure silence.
                std::memset(data + got, 0, bytes - got);  // after the end: silence
                break;
            }
        }
    }

    void Consume(const uint8_t* data, uint32_t bytes) {
        if (kind_ != VirtualDeviceSpec::Kind::kFile)
            return;
        // Logged only the first time, so a full disk does not flood the log; later failures drop
        // audio silently.
        if (!writer_.Write(data, bytes) && !writeFailureLogged_) {
            writeFailureLogged_ = true;
            Log("Wave file output: write failed or the file is full; audio is dropped");
        }
    }

    // One sample per frame is copied into every channel. phase_ counts cycles in [0, 1) and step_
    // is hz / rate, so 1000 Hz at 48000 Hz repeats every 48 frames. The phase carries across
    // buffers, so the sine runs on without a break.
    void Tone(uint8_t* data, uint32_t bytes) {
        const int channels = format_.channels;
        const uint32_t frames = bytes / static_cast<uint32_t>(format_.BlockAlign());
        auto* out = reinterpret_cast<int16_t*>(data);
        for (uint32_t i = 0; i < frames; ++i) {
            const auto sample = static_cast<int16_t>(
                std::lround(kToneAmplitude * std::sin(2.0 * std::numbers::pi * phase_)));
            for (int c = 0; c < channels; ++c) *out++ = sample;
            phase_ += step_;
            if (phase_ >= 1.0)
                phase_ -= 1.0;
        }
    }

    const VirtualDeviceSpec::Kind kind_;
    const bool fast_;
    const bool capture_;
    const WaveFormat format_;
    Clock::time_point clock_{};
    Clock::time_point due_{};
    bool idle_ = false;  // ran dry or was held since the last buffer
    uint64_t framesDone_ = 0;
    double phase_ = 0.0;
    double step_ = 0.0;
    WavReader reader_;
    WavWriter writer_;
    bool writeFailureLogged_ = false;
};

class VirtualWaveIn : public BasicWaveIn {
  public:
    explicit VirtualWaveIn(const VirtualDeviceSpec& spec) : spec_(spec) {}

  protected:
    // The device number is ignored. The tone argument must parse completely as a positive number:
    // "440Hz" fails the end check, and "nan" fails hz > 0.
    int OpenTransport(int, const WaveFormat& format,
                      std::unique_ptr<WaveTransport>& transport) override {
        auto device = std::make_unique<VirtualTransport>(spec_, format, true);
        if (spec_.kind == VirtualDeviceSpec::Kind::kTone) {
            char* end = nullptr;
            const double hz = std::strtod(spec_.argument.c_str(), &end);
            if (spec_.argument.empty() || *end != '\0' || !(hz > 0.0))
                return MMSYSERR_BADDEVICEID;
            // A frequency at or above half the rate cannot be represented, for example 24000 Hz at
            // 48000 Hz.
            if (hz * 2.0 >= format.sampleRate)
                return WAVERR_BADFORMAT;
            device->SetFrequency(hz);
        } else if (spec_.kind == VirtualDeviceSpec::Kind::kFile) {
            std::string reason;
            const WavError error = device->Reader().Open(spec_.argument, &reason);
            if (error != WavError::kNone) {
                Log("Wave file input %s: %s", spec_.argument.c_str(), reason.c_str());
                return error == WavError::kOpenFailed    ? MMSYSERR_BADDEVICEID
                       : error == WavError::kUnsupported ? WAVERR_BADFORMAT
                                                         : MMSYSERR_ERROR;
            }
            const WavInfo& info = device->Reader().Info();
            // The file is never converted, so its channels and rate must equal the opened format
            // exactly.
            if (info.channels != format.channels || info.sampleRate != format.sampleRate) {
                Log("Wave file input %s: %d channels at %d Hz, opened for %d at %d Hz",
                    spec_.argument.c_str(), info.channels, info.sampleRate, format.channels,
                    format.sampleRate);
                return WAVERR_BADFORMAT;
            }
        }
        // The transport is handed over only on success; on any error it is destroyed together with
        // its reader.
        transport = std::move(device);
        return MMSYSERR_NOERROR;
    }

  private:
    const VirtualDeviceSpec spec_;
};

class VirtualWaveOut : public BasicWaveOut {
  public:
    explicit VirtualWaveOut(const VirtualDeviceSpec& spec) : spec_(spec) {}

  protected:
    int OpenTransport(int, const WaveFormat& format,
                      std::unique_ptr<WaveTransport>& transport) override {
        auto device = std::make_unique<VirtualTransport>(spec_, format, false);
        // Only a file device opens anything; null and tone playback transports discard in Consume.
        if (spec_.kind == VirtualDeviceSpec::Kind::kFile) {
            const int err =
                device->Writer().Open(spec_.argument, format.channels, format.sampleRate);
            if (err != 0) {
                Log("Wave file output %s: %s", spec_.argument.c_str(), std::strerror(err));
                // ENOENT or ENOTDIR means the folder in the path is missing.
                return (err == ENOENT || err == ENOTDIR) ? MMSYSERR_BADDEVICEID : MMSYSERR_ERROR;
            }
        }
        transport = std::move(device);
        return MMSYSERR_NOERROR;
    }

  private:
    const VirtualDeviceSpec spec_;
};

}  // namespace

// "fast:" is stripped only once, so "fast:fast:null" is not virtual. "null" must match exactly,
// while tone: and file: accept any argument, even an empty one, which is checked only at Open.
// spec is left untouched on false, and it may be null to just test a name.
bool ParseVirtualDeviceName(const std::string& name, VirtualDeviceSpec* spec) {
    VirtualDeviceSpec parsed;
    std::string rest = name;
    if (StartsWith(rest, kFastPrefix)) {
        parsed.fast = true;
        rest.erase(0, std::strlen(kFastPrefix));
    }
    if (rest == "null") {
        parsed.kind = VirtualDeviceSpec::Kind::kNull;
    } else if (StartsWith(rest, kTonePrefix)) {
        parsed.kind = VirtualDeviceSpec::Kind::kTone;
        parsed.argument = rest.substr(std::strlen(kTonePrefix));
    } else if (StartsWith(rest, kFilePrefix)) {
        parsed.kind = VirtualDeviceSpec::Kind::kFile;
        parsed.argument = rest.substr(std::strlen(kFilePrefix));
    } else {
        return false;
    }
    if (spec)
        *spec = parsed;
    return true;
}

std::unique_ptr<WaveIn> CreateVirtualWaveIn(const VirtualDeviceSpec& spec) {
    return std::make_unique<VirtualWaveIn>(spec);
}

std::unique_ptr<WaveOut> CreateVirtualWaveOut(const VirtualDeviceSpec& spec) {
    return std::make_unique<VirtualWaveOut>(spec);
}

}  // namespace tavo::platform
