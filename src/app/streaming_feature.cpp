#include "app/streaming_feature.h"

#include "core/station_kind.h"
#include "core/text.h"

namespace tavo {

std::string EventNameFromDialog(const std::string& text) {
    return CutEventName(text);
}

void StreamingFeature::TitleChanged() {
    // Only the streaming kinds carry a title; the others have nothing to send it to.
    if (HasStreamTitle(ctx_.settings.Protocol))
        network_.stream().UpdateTitle(ctx_.active.eventName);
}

}  // namespace tavo
