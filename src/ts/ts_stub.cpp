// Placeholder until the muxer and demuxer land: the interface links, every call refuses.
#include "ts/ts.h"

namespace tavo::ts {

// Gives each codec a fixed label and returns "?" for values outside the enumeration, so the name
// table also links here.
const char* TsAudioName(TsAudio audio) {
    switch (audio) {
        case TsAudio::AacAdts:
            return "AAC";
        case TsAudio::Mp2:
            return "MP2";
        case TsAudio::Opus:
            return "Opus";
        case TsAudio::S302m:
            return "SMPTE 302M";
    }
    return "?";
}

// Never builds a muxer: it sets `error` when a pointer is given and returns null, so callers must
// check the result.
std::unique_ptr<TsMuxer> TsMuxer::Create(const TsMuxConfig&, std::string* error) {
    if (error)
        *error = "MPEG-TS muxer not available";
    return nullptr;
}

// Keeps the callback so the interface is complete; Feed never invokes it.
struct TsDemuxer::State {
    std::function<void(const TsFrame&)> onFrame;
    std::string error = "MPEG-TS demuxer not available";
};

TsDemuxer::TsDemuxer(std::function<void(const TsFrame&)> onFrame)
    : state_(std::make_unique<State>()) {
    state_->onFrame = std::move(onFrame);
}
TsDemuxer::~TsDemuxer() = default;
// Rejects every buffer, and callers then read Error() for the fixed message.
bool TsDemuxer::Feed(std::span<const uint8_t>) {
    return false;
}
const std::string& TsDemuxer::Error() const {
    return state_->error;
}
bool TsDemuxer::HasAudio() const {
    return false;
}
// This value carries no meaning while HasAudio() is false.
TsAudio TsDemuxer::Audio() const {
    return TsAudio::Mp2;
}
void TsDemuxer::Reset() {}

}  // namespace tavo::ts
