#pragma once
// The streaming-server source as the start-up and the window procedure see it. The source
// itself belongs to the network control, whose connect step opens it.
#include <string>

#include "app/app_context.h"
#include "app/network_control.h"

namespace tavo {

// The title dialog's rule for a new event name: a text longer than 254 characters keeps its
// first 253 (UTF-8 characters, not bytes).
std::string EventNameFromDialog(const std::string& text);

class StreamingFeature : public Streaming {
  public:
    StreamingFeature(AppContext& ctx, NetworkControl& network) : ctx_(ctx), network_(network) {}

    bool IsActive() const override { return network_.stream().Active(); }
    void Stop() override { network_.stream().Disconnect(); }
    void StationChanged() override { TitleChanged(); }
    void TitleChanged() override;

  private:
    AppContext& ctx_;
    NetworkControl& network_;
};

}  // namespace tavo
