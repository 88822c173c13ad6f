#pragma once
// The items of an external connection text ("A:PCMA,D:user@host,M:S,S:48000,B:128000"):
// codec, destination, channels, sample rate and bit rate, applied in the order they stand.
#include <string>

#include "app/app_context.h"

namespace tavo {

void ApplyConnectionParameter(AppContext& ctx, const std::string& item);

}  // namespace tavo
