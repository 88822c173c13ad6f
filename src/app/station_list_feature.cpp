#include "app/station_list_feature.h"

#include "codecs/codec_table.h"
#include "core/settings.h"
#include "stations/station_list.h"

namespace tavo {
namespace {

// Station lists name their codecs from the full capability array.
constexpr int kFullCapsCompatibility = 5;

}  // namespace

void StationListFile::AppendStationListFile(Settings& settings, const std::string& path) {
    stations::ImportStationList(path, settings.StationCount, settings,
                                codecs::CodecCapsFor(kFullCapsCompatibility));
}

}  // namespace tavo
