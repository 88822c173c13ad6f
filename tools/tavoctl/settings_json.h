#pragma once
// The settings record, its station table and the run state as JSON, for administrators and
// scripts. Keys are the record's field names.
#include <nlohmann/json.hpp>
#include <string>

#include "core/settings.h"

namespace tavo {

// Passwords show as "********" (when set) unless showSecrets. runState may be null.
nlohmann::json SettingsToJson(const Settings& s, int version, const RunState* runState,
                              bool showSecrets);
// Indented text of SettingsToJson; invalid UTF-8 in texts is replaced, so this never throws.
std::string SettingsJsonText(const Settings& s, int version, const RunState* runState,
                             bool showSecrets);

}  // namespace tavo
