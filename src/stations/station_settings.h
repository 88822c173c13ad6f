#pragma once
// A station made the active one, as far as the codec and the configuration program agree.
#include "core/settings.h"

namespace tavo::stations {

// The station's connection (server and failover texts, user, password, mount, description and
// kind) becomes that of the active settings. What else a station changes stays with the
// caller: the codec applies its RTP values and send format, the configuration program notes
// which station it showed.
void CopyStationConnection(const Station& station, Settings& settings);

}  // namespace tavo::stations
