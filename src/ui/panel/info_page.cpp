/*
 * Fills the panel's information page, page 1 of its elements, with either device or project facts
 * and toggles between the two. FillPage gathers the facts from the settings, the app context and
 * the file system, formats them through DevicePage or ProjectPage, writes the title and the label
 * and value pairs into the page's elements, then calls ReachAll(1).
 */
#include "app/app_context.h"
#include "codecs/codec_table.h"
#include "core/log.h"
#include "platform/wave_device.h"
#include "recording/recorder.h"
#include "ui/model/panel_texts.h"
#include "ui/panel/panel_detail.h"
#include "ui/panel/skin_panel.h"

namespace tavo::ui {

using namespace panel_detail;

void SkinPanel::SwitchPage() {
    project_page_ = !project_page_;
    FillPage();
    update();
}

void SkinPanel::FillPage() {
    At(1, info::kADevice).lit = !project_page_;
    At(1, info::kAProject).lit = project_page_;
    const Settings& s = ctx_.settings;
    const recording::TakeNaming naming = recording::ProjectNamingFromPath(s.RecordBaseName);
    InfoPage page;
    if (!project_page_) {
        Log("show device");
        DeviceFacts f;
        f.server_view = s.ServerView != 0;
        // The title currently shown is handed in as the previous title.
        f.previous_title = At(1, info::kAName).text;
        // Shifting by 20 turns bytes into whole MiB; an unreadable path counts as 0.
        f.free_mb_current = static_cast<int64_t>(FreeBytes(".").value_or(0) >> 20);
        f.free_mb_recording = static_cast<int64_t>(FreeBytes(naming.folder).value_or(0) >> 20);
        f.busy_us = ctx_.captureMicros + ctx_.playoutMicros;
        // While capturing, busy time is the total since audio started, found by subtracting the
        // snapshot taken then and held from going below zero. Idle time is the rest of the elapsed
        // wall time. Otherwise busy is reported as 0.
        if (ctx_.features.audio->IsCapturing() && audio_started_ms_ > 0) {
            const uint64_t elapsed_us = static_cast<uint64_t>(NowMs() - audio_started_ms_) * 1000;
            const uint64_t busy = f.busy_us - std::min(f.busy_us, busy_at_start_us_);
            f.busy_us = busy;
            f.idle_us = elapsed_us > busy ? elapsed_us - busy : 0;
        } else {
            f.busy_us = 0;
        }
        f.battery = BatteryPercent();
        // Name preference: the name from the settings, then the context's override, then the
        // enumerated device at the active index, else empty.
        const auto device_name = [](const std::string& chosen, const std::string& override_name,
                                    int number, bool capture) {
            if (!chosen.empty())
                return chosen;
            if (!override_name.empty())
                return override_name;
            const auto list = capture ? platform::EnumerateCaptureDevices()
                                      : platform::EnumeratePlaybackDevices();
            return number >= 0 && static_cast<size_t>(number) < list.size()
                       ? list[static_cast<size_t>(number)].name
                       : std::string();
        };
        f.input_device = device_name(s.InputDeviceName, ctx_.inputDeviceOverride,
                                     ctx_.active.waveInputDevice, true);
        f.output_device = device_name(s.OutputDeviceName, ctx_.outputDeviceOverride,
                                      ctx_.active.waveOutputDevice, false);
        page = DevicePage(f);
    } else {
        Log("show project");
        ProjectFacts f;
        f.record_base_name = naming.name;
        f.record_folder = naming.folder;
        f.encoder_label = codecs::MainWindowName(s.iEncoder);
        f.channels = s.iChannels;
        f.bitrate = ctx_.features.codecs->Rate().bitrate;
        f.protocol = s.Protocol;
        f.remaining_seconds =
            RemainingRecordSeconds(FreeBytes(naming.folder).value_or(0), s.RecordFormat, f.bitrate,
                                   s.iChannels, ctx_.active.sampleRate);
        f.eq_profile = s.SelectedEqProfile;
        f.eq_enabled = s.EqEnabled != 0;
        page = ProjectPage(f);
    }
    At(1, info::kAName).text = page.title;
    // Row i uses two neighbouring elements: the label at kFirstRow + 2i and the value right after
    // it.
    for (int i = 0; i < kInfoRows; ++i) {
        At(1, info::kFirstRow + 2 * i).text = page.rows[static_cast<size_t>(i)].label;
        At(1, info::kFirstRow + 2 * i + 1).text = page.rows[static_cast<size_t>(i)].value;
    }
    ReachAll(1);
    if (!project_page_)
        Log("end show device");
}

}  // namespace tavo::ui
