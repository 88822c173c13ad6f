// A status answer from the fuzzer: the fleet snapshot reads whatever it gets, and the
// Prometheus text and the MIB rows made from it stay well formed.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "monitor/fleet_snapshot.h"
#include "monitor/metrics.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string metrics = tavo::monitor::PrometheusText(text, "fuzz");
    // Every line ends; no label value opens a new line.
    if (metrics.empty() || metrics.back() != '\n')
        std::abort();
    size_t start = 0;
    while (start < metrics.size()) {
        const size_t end = metrics.find('\n', start);
        const std::string line = metrics.substr(start, end - start);
        if (line.empty() || (line[0] != '#' && line.rfind("tavo_", 0) != 0))
            std::abort();
        start = end + 1;
    }
    if (const auto s = tavo::monitor::ParseFleetSnapshot(text)) {
        for (double d : {s->inputDbfs[0], s->inputDbfs[1], s->outputDbfs[0], s->outputDbfs[1]})
            if (!(d >= tavo::monitor::kLevelFloorDbfs && d <= 0))
                std::abort();
        (void)tavo::monitor::AlarmChanges(tavo::monitor::FleetSnapshot{}, *s);
    }
    return 0;
}
