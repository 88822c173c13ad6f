#pragma once
// The items of an external connection text ("A:PCMA,D:user@host,M:S,S:48000,B:128000"):
// codec, destination, channels, sample rate and bit rate, applied in the order they stand.
#include <string>

#include "app/app_context.h"

namespace tavo {

// One comma-free item ("name:value"; skipped without a colon or a value).
void ApplyConnectionParameter(AppContext& ctx, const std::string& item);
// A parsed item. Numbers are applied whole or not at all.
void ApplyConnectionItem(AppContext& ctx, const std::string& name, const std::string& value);

}  // namespace tavo
