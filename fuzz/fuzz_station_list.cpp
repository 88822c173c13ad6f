// Station list files from the fuzzer: the parser must take any bytes within its bounds, the
// append step must stay inside the station table, and rows written back from the entries must
// read back to the same names and kinds.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/codec_table.h"
#include "stations/station_list.h"

namespace {

bool TextOk(const std::string& t) {
    return t.size() <= tavo::stations::kListTextMax;
}

bool HasBareComma(const tavo::stations::StationListEntry& e) {
    for (const std::string* t : {&e.server, &e.user, &e.password, &e.mount, &e.stunServer}) {
        if (t->find(',') != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tavo::stations;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto& caps = tavo::codecs::CodecCapsFor(5);
    const uint8_t lockedDefault = size & 1;
    const std::vector<StationListEntry> entries = ParseStationList(text, caps, lockedDefault);

    if (entries.size() > static_cast<size_t>(kListEntriesMax))
        abort();
    for (const StationListEntry& e : entries) {
        if (!TextOk(e.name) || !TextOk(e.server) || !TextOk(e.user) || !TextOk(e.password) ||
            !TextOk(e.mount) || !TextOk(e.folder) || !TextOk(e.streamTitle) ||
            !TextOk(e.secureSeed) || !TextOk(e.stunServer) || !TextOk(e.description))
            abort();
        if (e.frames > 4 || e.requestedChannels > 2 || e.channels > 2)
            abort();
        if (e.encoder != kListCodecNone && e.encoder > 26)
            abort();
        if (e.useGlobalRtp == 1 && (e.upload64Max || e.compatibilityMode || e.jitterWord != 100))
            abort();
    }

    // Append behind a first slot taken from the input, which may lie past the table.
    tavo::Settings settings;
    const int firstSlot = size ? data[0] * 5 : 0;
    const int written = AppendStations(settings, firstSlot, entries);
    if (written < 0 || settings.StationCount > tavo::kMaxStations ||
        settings.Stations.size() != static_cast<size_t>(tavo::kMaxStations))
        abort();

    // Write the entries back, with the file's own header and in table order.
    size_t pos = 0;
    std::string headerLine;
    ReadListLine(text, pos, headerLine);
    for (bool own : {false, true}) {
        std::string out;
        if (own)
            out = headerLine + "\r\n";
        else
            AppendListHeaderRow(out);
        bool allFit = true;
        for (const StationListEntry& e : entries) {
            const size_t before = out.size();
            AppendListRow(out, e, own ? std::optional<std::string_view>(headerLine) : std::nullopt);
            // A row of the full line length would leave its line end to read as an empty line.
            allFit = allFit && out.size() - before - 2 < kListLineMax;
        }
        const std::vector<StationListEntry> back = ParseStationList(out, caps, lockedDefault);
        if (!allFit)
            continue;
        if (back.size() != entries.size())
            abort();
        for (size_t i = 0; i < back.size(); ++i) {
            if (HasBareComma(entries[i]))
                continue;  // bare texts are written as they are, so a comma moves the cells
            if (back[i].name != entries[i].name || back[i].protocol != entries[i].protocol)
                abort();
        }
    }
    return 0;
}
