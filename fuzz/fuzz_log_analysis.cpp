// Codec logs from the fuzzer: both passes must read any bytes in lines of bounded length,
// and every row must be one the reports can hold.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "setup/model/log_analysis.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tavo::setup;
    if (size == 0)
        return 0;  // fmemopen refuses an empty buffer
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::FILE* f = fmemopen(bytes.data(), bytes.size(), "rb");
    if (!f)
        return 0;
    const int64_t sum = SumLogSteps(f);
    if (sum < 0)
        abort();  // every step is taken modulo 2^32, so the sum never goes back
    std::rewind(f);
    const int64_t lastWrite = 1797069600000;
    const bool ok = AnalyseLogStream(f, lastWrite, [&](const LogRow& row) {
        if (row.wallMs < lastWrite - sum || row.wallMs > lastWrite)
            abort();
        if (row.kind == LogRowKind::Start) {
            if (row.underruns != 0 || row.sc != 0)
                abort();
        } else if (row.minutes < 0 || row.seconds < 0 || row.seconds > 59 || row.underruns < 0 ||
                   (row.sc != 0 && row.sc != 1)) {
            abort();
        }
        const std::string line = FirstReportLine(row, "Saturday, December 12, 2026", "10:00:00");
        if (line.empty() || line.back() != '\n')
            abort();
    });
    std::fclose(f);
    if (!ok)
        abort();
    return 0;
}
