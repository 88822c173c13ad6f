#pragma once
// Fetching the station list file from the web server named in the settings, over HTTP.
#include <cstddef>
#include <string>
#include <string_view>

namespace tavo::stations {

// Results of FetchStationFile; the station chooser turns 1 to 3 into its error boxes.
enum FetchStationResult : int {
    kFetchOk = 0,
    kFetchNoSession = 1,   // no HTTP session could be set up
    kFetchCannotOpen = 2,  // the server could not be reached, neither through a proxy nor directly
    kFetchNotAList = 3,    // the body is no station list (or longer than kFetchBodyMax)
    kFetchWriteFailed = 4  // the body was good but the station file could not be replaced
};

// Far above what the parser takes from one file (4096 rows of 512 bytes).
constexpr size_t kFetchBodyMax = size_t{8} << 20;
// The body is judged on its first bytes only.
constexpr size_t kFetchCheckBytes = 256;

// Whether the first bytes of a body start a station list: after any leading double quotes they
// begin with "Profile" (letter case ignored) followed by more than 7 further bytes.
bool LooksLikeStationList(std::string_view firstBytes);

// Fetches "http://" + stationFileUrl (the setting, without the scheme) and, when the body is a
// station list, replaces the file at stationFilePath with it. The proxy of the environment is
// tried first, then a direct connection. Any failure leaves the old file as it was.
int FetchStationFile(const std::string& stationFileUrl, const std::string& stationFilePath);

}  // namespace tavo::stations
