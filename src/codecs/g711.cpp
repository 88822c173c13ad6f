#include "codecs/g711.h"

#include <algorithm>

extern "C" {
// telephony.h first: the others need its definitions.
// clang-format off
#include <spandsp/telephony.h>
#include <spandsp/bit_operations.h>
#include <spandsp/g711.h>
// clang-format on
}

namespace tavo::codecs {

namespace {

// Decoded samples per spandsp call; payloads of any size are taken in slices of this.
constexpr size_t kDecodeSlice = 2048;

int SpandspMode(int type) {
    return type == kG711U ? G711_ULAW : G711_ALAW;
}

// The coder state of an A-law or µ-law type; null for any other type.
g711_state_s* OpenG711(int type) {
    if (type != kG711A && type != kG711U)
        return nullptr;
    return g711_init(nullptr, SpandspMode(type));
}

}  // namespace

G711Encoder::G711Encoder(int type) : type_(type) {}

G711Encoder::~G711Encoder() {
    Close();
}

bool G711Encoder::Open(const EncoderConfig& config) {
    Close();
    state_ = OpenG711(type_);
    if (!state_)
        return false;
    decimator_.Reset();
    // One codec frame (960 at 48 kHz) per hand-off normally; larger blocks go in several.
    int frame = std::max(config.frameSize * std::max(config.channels, 1), 960);
    sliceInputs_ = (frame + 5) / 6 * 6;
    narrow_.assign(sliceInputs_ / 6, 0);
    bytes_.assign(sliceInputs_ / 6, 0);
    return true;
}

void G711Encoder::Encode(const int32_t* block, int count, CodedFrameSink& sink) {
    if (!state_ || !block || count < 6)
        return;
    while (count >= 6) {
        int take = std::min(count, sliceInputs_);
        int samples = decimator_.Process(block, take, narrow_.data());
        int made = g711_encode(state_, bytes_.data(), narrow_.data(), samples);
        if (made > 0)
            sink.HandOff(bytes_.data(), static_cast<size_t>(made), static_cast<size_t>(made), made);
        block += take;
        count -= take;
    }
}

void G711Encoder::Close() {
    if (state_)
        g711_free(state_);
    state_ = nullptr;
}

G711Decoder::G711Decoder(int type) : type_(type) {}

G711Decoder::~G711Decoder() {
    Close();
}

bool G711Decoder::Open(const DecoderConfig&, const uint8_t*, size_t) {
    Close();
    state_ = OpenG711(type_);
    if (!state_)
        return false;
    pcm_.assign(kDecodeSlice, 0);
    return true;
}

int G711Decoder::Decode(const uint8_t* payload, size_t size, int32_t* out, size_t capacity) {
    if (!state_ || !payload || !out)
        return 0;
    size_t total = std::min(size, capacity);
    size_t done = 0;
    while (done < total) {
        size_t n = std::min(total - done, kDecodeSlice);
        int got = g711_decode(state_, pcm_.data(), payload + done, static_cast<int>(n));
        for (int i = 0; i < got; ++i) out[done + i] = static_cast<int32_t>(pcm_[i]) * 65536;
        done += n;
    }
    return static_cast<int>(total);
}

void G711Decoder::Close() {
    if (state_)
        g711_free(state_);
    state_ = nullptr;
}

}  // namespace tavo::codecs
