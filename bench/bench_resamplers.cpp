// Speed of the two sample-rate converters against a plain copy of the same audio. Every
// iteration converts one second; the "realtime" counter is seconds of audio per CPU second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codecs/output_rate_converter.h"
#include "codecs/resample_441_48.h"

namespace {

using tavo::codecs::OutputRateConverter;
using tavo::codecs::Resampler44To48;

// Interleaved test tone. i / channels is the frame index, so every channel of a frame carries the
// same sample. The phase step of 0.1 × 48000 / rate radians per frame gives the same pitch at any
// rate: 4800 rad/s, about 764 Hz. The amplitude 12000 times 65536 peaks at 786432000, inside
// int32.
std::vector<int32_t> Tone(int frames, int channels, double rate) {
    std::vector<int32_t> v(static_cast<size_t>(frames) * channels);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<int32_t>(
                   12000 * std::sin(0.1 * static_cast<double>(i / channels) * 48000.0 / rate)) *
               65536;
    return v;
}

// kIsRate divides the iteration count by the elapsed time, so this counter only reads as audio
// seconds when one iteration is one second of audio.
void Realtime(benchmark::State& state) {
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void CopyOneSecond(benchmark::State& state, int frames, int channels) {
    const auto in = Tone(frames, channels, 48000);
    std::vector<int32_t> out(in.size());
    for (auto _ : state) {
        // The baseline is a single memcpy of the whole input, e.g. 48000 stereo frames are 384000
        // bytes.
        std::memcpy(out.data(), in.data(), in.size() * sizeof(int32_t));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    Realtime(state);
}

// ---- 44.1 -> 48 kHz, in codec frames of 1152 as the stream writer runs it ----

void Resample44To48(benchmark::State& state, int channels) {
    const auto in = Tone(44100 + 64, channels, 44100);
    std::vector<int32_t> left(1152), right(1152);
    Resampler44To48 r;
    for (auto _ : state) {
        // Reset and pos = 0 at the top of every pass make each iteration repeat the same
        // conversion from the start of the input.
        r.Reset(44100);
        int pos = 0;
        for (int frame = 0; frame < 41; ++frame) {  // 41 x 1152 = 47232 output frames
            // The return value of each call is taken as input frames consumed: it advances pos,
            // which sets both the next read address and avail, the frames left to the end of in.
            const int32_t* at = in.data() + static_cast<size_t>(pos) * channels;
            const int avail = 44100 + 64 - pos;
            // Mono output goes to left only; right is written only by ProcessStereo.
            pos += channels == 1 ? r.ProcessMono(at, avail, left.data(), 1152)
                                 : r.ProcessStereo(at, avail, left.data(), right.data(), 1152);
        }
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    // 41 frames of 1152 are 0.984 s of output audio.
    state.counters["realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * 41 * 1152 / 48000, benchmark::Counter::kIsRate);
}

// ---- output-rate converter: one second of incoming audio per iteration ----

void OutputRate(benchmark::State& state, int incoming, int target, int channels) {
    // One second of input at its own rate, e.g. 8000 frames per channel for 8kTo48kMono.
    const auto in = Tone(incoming, channels, incoming);
    // Output room is target + 64 frames per channel, the same capacity handed to the converters,
    // e.g. 48064 in the 8 kHz to 48 kHz case.
    std::vector<int32_t> out(static_cast<size_t>(target + 64) * channels);
    OutputRateConverter conv;
    for (auto _ : state) {
        // SetRates takes the target rate first, then the incoming one, and runs on every pass
        // before the whole second is converted in one call.
        conv.SetRates(target, incoming);
        int produced = 0;
        if (channels == 1)
            conv.ConvertMono(in.data(), incoming, out.data(), target + 64, &produced);
        else
            conv.ConvertStereo(in.data(), incoming, out.data(), target + 64, &produced);
        // produced is never checked; DoNotOptimize only keeps the call's result alive.
        benchmark::DoNotOptimize(produced);
        benchmark::DoNotOptimize(out.data());
    }
    Realtime(state);
}

// The lambda runs during static initialization, so every benchmark is registered before any is
// run; the bool exists only to hold that call.
const bool kRegistered = [] {
    // Both groups get the same baseline, a copy of one second of 48 kHz stereo, so each group's
    // rows sit next to a plain copy under its own name.
    benchmark::RegisterBenchmark("Resample44To48/Baseline", CopyOneSecond, 48000, 2);
    benchmark::RegisterBenchmark("Resample44To48/Mono", Resample44To48, 1);
    benchmark::RegisterBenchmark("Resample44To48/Stereo", Resample44To48, 2);
    benchmark::RegisterBenchmark("OutputRate/Baseline", CopyOneSecond, 48000, 2);
    benchmark::RegisterBenchmark("OutputRate/8kTo48kMono", OutputRate, 8000, 48000, 1);
    benchmark::RegisterBenchmark("OutputRate/16kTo48kStereo", OutputRate, 16000, 48000, 2);
    benchmark::RegisterBenchmark("OutputRate/44k1To48kStereo", OutputRate, 44100, 48000, 2);
    benchmark::RegisterBenchmark("OutputRate/48kTo44k1Stereo", OutputRate, 48000, 44100, 2);
    return true;
}();

}  // namespace
