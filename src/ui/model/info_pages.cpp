/*
 * Fills the information screen's device and project pages as label and value rows, from fact
 * structs the caller gathers. Unused rows among 0 to 6 get single spaces, and rows 7 and 8 keep
 * empty strings except in server view.
 */
#include "ui/model/info_pages.h"

#include "core/station_kind.h"
#include "core/text.h"
#include "ui/model/panel_texts.h"
#include "ui/model/utf8_cut.h"

namespace tavo::ui {

const char* ProtocolLabel(int kind) {
    // ProjectPage tests only the first character of this label, so an empty label leaves out the
    // Protocol row.
    return KindLabel(kind).data();
}

InfoPage DevicePage(const DeviceFacts& f) {
    InfoPage page;
    // In server view the title carries over and every row of the array, 7 and 8 included, is set
    // to spaces.
    if (f.server_view) {
        page.title = f.previous_title;
        for (InfoRow& r : page.rows) r = {" ", " "};
        return page;
    }
    page.title = "Available memory in MByte";
    // The asterisk marks the working folder's drive having as many free megabytes as the recording
    // drive; the default of -1 for the recording drive never matches.
    page.rows[0] = {"Main memory",
                    Format(f.free_mb_current == f.free_mb_recording ? "%7d*" : "%7d ",
                           static_cast<int>(f.free_mb_current))};
    const uint64_t total = f.busy_us + f.idle_us;
    page.rows[1] = {"Processor-load",
                    Format("%d%%", total == 0 ? 0 : static_cast<int>(f.busy_us * 100 / total))};
    page.rows[2] = {"Battery", Format("%d%%", f.battery)};
    page.rows[3] = {"Audio-in", CutUtf8Chars(f.input_device, 20)};
    page.rows[4] = {"Audio-out", CutUtf8Chars(f.output_device, 20)};
    page.rows[5] = {" ", " "};
    page.rows[6] = {" ", " "};
    return page;
}

InfoPage ProjectPage(const ProjectFacts& f) {
    InfoPage page;
    page.title = f.record_base_name;
    int row = 0;
    const auto add = [&](std::string label, std::string value) {
        // Rows beyond the seventh are dropped without notice.
        if (row < kInfoFilledRows)
            page.rows[static_cast<size_t>(row++)] = {std::move(label), std::move(value)};
    };
    add("At: ", CutUtf8Chars(f.record_folder, 20));
    add("Encoder format", f.encoder_label);
    // Mono adds no row, so each later row moves up by one.
    if (f.channels == 2)
        add("", "Stereo");
    // Integer division from bit/s: 128000 shows 128, and anything below 1000 shows 0.
    add("Bitrate (kbit/s)", Format("%d", f.bitrate / 1000));
    if (*ProtocolLabel(f.protocol))
        add("Protocol", ProtocolLabel(f.protocol));
    add("Max. Recording time", ClockText(f.remaining_seconds));
    add("Input EQ", f.eq_profile + (f.eq_enabled ? "" : "(Off)"));
    while (row < kInfoFilledRows) page.rows[static_cast<size_t>(row++)] = {" ", " "};
    return page;
}

}  // namespace tavo::ui
