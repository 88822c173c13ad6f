#include "app/streaming_feature.h"

namespace tavo {

std::string EventNameFromDialog(const std::string& text) {
    const std::string name = text.substr(0, text.find('\0'));
    size_t characters = 0;
    size_t cutAt = std::string::npos;  // byte offset of the 254th character
    for (size_t i = 0; i < name.size(); ++i) {
        if ((static_cast<unsigned char>(name[i]) & 0xC0) == 0x80)
            continue;
        if (characters == 253)
            cutAt = i;
        ++characters;
    }
    return characters > 254 ? name.substr(0, cutAt) : name;
}

void StreamingFeature::TitleChanged() {
    // Only the streaming kinds carry a title; the others have nothing to send it to.
    if (ctx_.settings.Protocol <= 2)
        network_.stream().UpdateTitle(ctx_.active.eventName);
}

}  // namespace tavo
