#pragma once
// The items of an external connection text ("A:PCMA,D:user@host,M:S,S:48000,B:128000"):
// codec, destination, channels, sample rate and bit rate, applied in the order they stand.
#include <string>

#include "app/app_context.h"

namespace tavo {

// What an item changed.
enum ConnectionItemEffect : unsigned {
    kItemNone = 0,
    kItemDestination = 1,  // "D": the server text
    kItemFormat = 2,       // "A", "M", "S", "B": what the encoder sends
};

// One comma-free item ("name:value"; skipped without a colon or a value).
unsigned ApplyConnectionParameter(AppContext& ctx, const std::string& item);
// A parsed item. Numbers are applied whole or not at all.
unsigned ApplyConnectionItem(AppContext& ctx, const std::string& name, const std::string& value);

// External command 2 while not transmitting: the text's items are applied, a new destination
// takes the link there (an RTP link connects again, a SIP station places a new call), and the
// stream goes out again in the format the items give.
void RunConnectionCommand(AppContext& ctx, const std::string& text);

}  // namespace tavo
