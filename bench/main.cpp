// Runs the benchmarks and prints, for every benchmark "Group/Name", its time as a ratio of
// "Group/Baseline" from the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// Collects one CPU time per benchmark while the console output goes on unchanged, so the ratios
// can be printed once every benchmark has finished.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            // With repetitions the median stands for the benchmark; without, the one run.
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median")
                continue;
            // A single iteration run stands for the benchmark only when repetitions are off; with
            // repetitions the median aggregate kept above takes its place.
            if (r.run_type == Run::RT_Iteration && r.repetitions > 1)
                continue;
            // GetAdjustedCPUTime is CPU time per iteration, so benchmarks that ran different
            // iteration counts still compare.
            times_.emplace_back(r.run_name.str(), r.GetAdjustedCPUTime());
        }
    }
    // Groups by the text before the first slash. For example, "Panel/MeterUpdate" at 300 against
    // "Panel/Baseline" at 1200 prints 0.25x. Names without a slash, groups with no Baseline or
    // with a baseline of zero or less, and the baseline itself print nothing.
    void PrintRatios() const {
        std::map<std::string, double> baselines;
        for (const auto& [name, t] : times_) {
            size_t slash = name.find('/');
            // If a group reports its Baseline twice, the later time is the one divided by.
            if (slash != std::string::npos && name.substr(slash + 1) == "Baseline")
                baselines[name.substr(0, slash)] = t;
        }
        std::printf("\nratios against the baseline of the same run:\n");
        for (const auto& [name, t] : times_) {
            size_t slash = name.find('/');
            if (slash == std::string::npos)
                continue;
            auto base = baselines.find(name.substr(0, slash));
            if (base == baselines.end() || base->second <= 0 ||
                name.substr(slash + 1) == "Baseline")
                continue;
            std::printf("  %-40s %.2fx\n", name.c_str(), t / base->second);
        }
    }

  private:
    // Kept in report order, with no merging of equal names.
    std::vector<std::pair<std::string, double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
