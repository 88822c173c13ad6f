#pragma once
// The station list file read at start: its stations go behind those of the settings file.
#include <string>

#include "app/features.h"

namespace tavo {

class StationListFile : public StationList {
  public:
    // A missing or unreadable file is normal (no list offered) and leaves the table as it is;
    // stations that do not fit the table are dropped.
    void AppendStationListFile(Settings& settings, const std::string& path) override;
};

}  // namespace tavo
