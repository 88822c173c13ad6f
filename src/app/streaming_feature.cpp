#include "app/streaming_feature.h"

#include "core/text.h"

namespace tavo {

std::string EventNameFromDialog(const std::string& text) {
    return CutEventName(text);
}

void StreamingFeature::TitleChanged() {
    // Only the streaming kinds carry a title; the others have nothing to send it to.
    if (ctx_.settings.Protocol <= 2)
        network_.stream().UpdateTitle(ctx_.active.eventName);
}

}  // namespace tavo
