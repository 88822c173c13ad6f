// The fallback ring's throughput through its writer thread against plain sequential 1 MiB
// pwrite calls to the same file, each flushed with fdatasync as the ring flushes its chunks,
// both timed by the wall clock in the same iteration. The
// counter "RingVsPwrite" is the ring's throughput as a share of the plain writes' (1.0 = as
// fast); the ring should keep at least 0.9.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "recording/fifo_ring.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t kChunk = tavo::recording::kFifoChunk;
constexpr uint64_t kData = 64 * kChunk;

void BM_RingVsPwrite(benchmark::State& state) {
    char tmpl[] = "/tmp/tavo_bench_fifo_XXXXXX";
    if (!::mkdtemp(tmpl)) {
        state.SkipWithError("mkdtemp");
        return;
    }
    const std::string path = std::string(tmpl) + "/fifo.w64";
    tavo::LogConfig::SetLevel(0);
    std::vector<uint8_t> block(4608, 0x5A);
    std::vector<uint8_t> chunk(kChunk, 0x5A);
    double ringSeconds = 0, plainSeconds = 0;
    // One ring object for the run, as the codec keeps one: its staging memory is set up once.
    tavo::recording::FifoRing ring;
    const std::string statePath = tavo::recording::FifoRing::StatePath(path);
    for (auto _ : state) {
        // A new ring each round (an existing one would be continued).
        ::unlink(path.c_str());
        ::unlink(statePath.c_str());
        if (!ring.Create(path, tavo::recording::kFifoModeOn, 48000, 2, 1, kData)) {
            state.SkipWithError("ring not created");
            break;
        }
        // The ring's data, once round; the producer waits instead of dropping, so that all
        // of it reaches the file.
        auto start = Clock::now();
        for (uint64_t at = 0; at < kData; at += block.size()) {
            while (!ring.ChunkFree()) std::this_thread::sleep_for(std::chrono::microseconds(50));
            ring.Write(block.data(), block.size());
        }
        ring.Close();
        ringSeconds += std::chrono::duration<double>(Clock::now() - start).count();

        // A freshly laid out file for the plain writes too.
        ::unlink(path.c_str());
        ::unlink(statePath.c_str());
        tavo::recording::FifoRing fresh;
        fresh.Create(path, tavo::recording::kFifoModeOn, 48000, 2, 1, kData);
        fresh.Close();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        start = Clock::now();
        for (uint64_t at = 0; at + kChunk <= kData; at += kChunk) {
            benchmark::DoNotOptimize(
                ::pwrite(fd, chunk.data(), kChunk, static_cast<off_t>(104 + at)));
            benchmark::DoNotOptimize(::fdatasync(fd));
        }
        plainSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        ::close(fd);
    }
    ::unlink(path.c_str());
    ::unlink(statePath.c_str());
    ::unlink((std::string(tmpl) + "/fifo-previous.w64").c_str());
    ::rmdir(tmpl);
    if (ringSeconds > 0)
        state.counters["RingVsPwrite"] = plainSeconds / ringSeconds;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kData));
}
BENCHMARK(BM_RingVsPwrite)->Name("FifoRing/ThroughputVsPwrite")->UseRealTime()->Iterations(8);

}  // namespace
