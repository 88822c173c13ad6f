#pragma once
// Import of a station list file into the station table and export of the table as one,
// through the station list code the codec reads "servers.txt" with.
#include <string>

#include "core/settings.h"
#include "stations/station_list.h"

namespace tavo::setup {

// The bit rate a station list file gives for a bit-rate index of a codec (also used for the
// request codec); channels is the project default iChannels.
int32_t ExportBitrate(int codec, int bitrateIndex, int32_t sampleRate, int channels);

// The row of a station: the station's own texts and format, the RTP/UDP values from the
// global set when the station uses it; every other field cleared.
stations::StationListEntry ExportEntry(const Station& station, const Settings& settings);

// Writes the header row and one row per station in table order, replacing path only when
// every byte was written (mode 0600: the rows hold passwords). False, with a message naming
// the file and the reason, when it can not be written. True otherwise, with a warning in
// message (one a line; empty when none) for every text a station list can not keep as it is
// (quotes, apostrophes, line ends, leading commas, more than 255 bytes): the cell is written
// without what can not be kept; a row too long to be read back is left out. `exported` gets
// the number of rows written.
bool ExportStationFile(const Settings& settings, const std::string& path, std::string& message,
                       int* exported = nullptr);

struct ImportOutcome {
    bool changed = false;  // the table was replaced
    int imported = 0;      // stations now in the table from the file
    std::string message;   // for the user; empty when all went as asked
};

// Replaces the station table from slot 0 with the file's stations. A file that can not be
// read or holds no stations leaves the table as it was and says so; a file of more than
// 1000 stations gives the first 1000 and says so.
ImportOutcome ImportStationFile(const std::string& path, Settings& settings);

}  // namespace tavo::setup
