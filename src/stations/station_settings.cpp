#include "stations/station_settings.h"

namespace tavo::stations {

void CopyStationConnection(const Station& station, Settings& settings) {
    settings.Server = station.Server;
    settings.Failover = station.Failover;
    settings.User = station.User;
    settings.Password = station.Password;
    settings.Mount = station.Mount;
    settings.Description = station.Description;
    // The active record keeps the kind in one byte.
    settings.Protocol = static_cast<uint8_t>(station.Protocol);
}

}  // namespace tavo::stations
