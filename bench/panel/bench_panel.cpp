// A meter update with its repaint against a repaint of the whole panel (the baseline), in the
// same run: the meters run for every audio buffer on the main thread, so they must stay a
// small part of what a full repaint costs.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "app/app_context.h"
#include "support/stand_in_features.h"
#include "ui/model/dialog_service.h"
#include "ui/panel/skin_panel.h"

namespace {

class NoDialogs : public tavo::ui::DialogService {
  public:
    int ChooseStation() override { return -1; }
    int ChooseClip() override { return -1; }
    void ChooseAudioIo() override {}
    void InputOptions() override {}
    bool NameLiveEvent(std::string&) override { return false; }
    void OpenConfirmation(int) override {}
    void CloseConfirmation() override {}
    void TextNotice(const std::string&) override {}
};

struct Rig {
    tavo::AppContext ctx;
    NoDialogs dialogs;
    std::unique_ptr<tavo::ui::SkinPanel> panel;
    // The time the panel's clock reads. BM_MeterUpdate advances it by 25 each pass, so every meter
    // update sees time moving.
    int64_t now = 0;
    Rig() {
        ctx.features = tavo::test::StandInFeatures();
        ctx.paths.programFolder = std::filesystem::temp_directory_path().string() + "/";
        ctx.settings.DigitalGainKnob = 1;
        ctx.settings.OutputVolumeKnob = 1;
        panel = std::make_unique<tavo::ui::SkinPanel>(ctx, dialogs);
        // The lambda captures this, so the Rig must stay where it was built for as long as the
        // panel lives.
        panel->SetClock([this] { return now; });
        panel->CreateScreens();
        panel->resize(240, 270);
        panel->show();
        // Showing the panel and draining events here keeps the first layout and paint out of the
        // timed loops.
        QCoreApplication::processEvents();
    }
};

// Set by main before any benchmark runs and cleared afterwards; the benchmarks dereference it
// without a check.
Rig* rig = nullptr;

void BM_FullRepaint(benchmark::State& state) {
    for (auto _ : state) {
        // update only schedules a repaint, so processEvents is what carries out the paint inside
        // the timed loop.
        rig->panel->update();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_FullRepaint)->Name("Panel/Baseline");

void BM_MeterUpdate(benchmark::State& state) {
    // Levels that move by a few indices each drawing, as speech does.
    static constexpr uintptr_t kLevels[] = {12, 14, 11, 16, 13, 18, 12, 15};
    size_t i = 0;
    for (auto _ : state) {
        rig->now += 25;
        // Packs v into the upper 16 bits and v + 1 into the lower. For v = 12 the argument is
        // 786432 + 13 = 786445.
        const uintptr_t v = kLevels[i++ % 8];
        rig->panel->Levels((v << 16) | (v + 1), 0);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_MeterUpdate)->Name("Panel/MeterUpdate");

// Each name keeps the time of the last run reported under it, and only the one MeterUpdate ratio
// is printed, to three decimals.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) times_[r.run_name.str()] = r.GetAdjustedCPUTime();
    }
    void PrintRatio() const {
        const auto base = times_.find("Panel/Baseline");
        const auto meter = times_.find("Panel/MeterUpdate");
        // Prints nothing if either benchmark was filtered out or the baseline time is not
        // positive.
        if (base != times_.end() && meter != times_.end() && base->second > 0)
            std::printf("\nratio against the baseline of the same run:\n  %-40s %.3fx\n",
                        "Panel/MeterUpdate", meter->second / base->second);
    }

  private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    // Uses the offscreen platform unless the caller chose one, so the benchmark runs without a
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // The Rig's widgets need the QApplication above to exist first, and the benchmarks below need
    // the Rig.
    Rig r;
    rig = &r;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio();
    benchmark::Shutdown();
    // r is about to go out of scope, so the global pointer is cleared rather than left dangling.
    rig = nullptr;
    return 0;
}
