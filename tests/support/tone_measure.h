#pragma once
// Frequency and level of a decoded test tone: rising zero crossings (interpolated) and RMS.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavo::test {

struct ToneMeasure {
    double frequency = 0;  // from the rising zero crossings
    double rms = 0;        // in 16-bit units
};

// One channel of interleaved 32-bit samples, leaving out the first `skip` frames (codec
// start-up).
inline ToneMeasure MeasureTone(const std::vector<int32_t>& interleaved, int channels, int channel,
                               int rate, size_t skip) {
    std::vector<double> x;
    for (size_t i = skip * channels + channel; i < interleaved.size(); i += channels)
        x.push_back(interleaved[i] / 65536.0);
    ToneMeasure m;
    if (x.size() < 2)
        return m;
    double energy = 0;
    for (double v : x)
        energy += v * v;
    m.rms = std::sqrt(energy / static_cast<double>(x.size()));
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = 1; i < x.size(); ++i) {
        if (x[i - 1] < 0 && x[i] >= 0) {
            const double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings > 1)
        m.frequency = (crossings - 1) * rate / (last - first);
    return m;
}

}  // namespace tavo::test
