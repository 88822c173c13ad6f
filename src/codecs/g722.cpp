#include "codecs/g722.h"

#include <algorithm>

extern "C" {
#include <spandsp/telephony.h>
#include <spandsp/g722.h>
}

namespace tavo::codecs {

namespace {

// Bytes per spandsp decode call; payloads of any size are taken in slices of this.
constexpr size_t kDecodeSliceBytes = 1024;
constexpr int kRate = 64000;

}  // namespace

G722Encoder::~G722Encoder() { Close(); }

bool G722Encoder::Open(const EncoderConfig& config) {
    Close();
    state_ = g722_encode_init(nullptr, kRate, 0);
    if (!state_)
        return false;
    decimator_.Reset();
    int frame = std::max(config.frameSize * std::max(config.channels, 1), 960);
    sliceInputs_ = (frame + 5) / 6 * 6;
    wide_.assign(sliceInputs_ / 3, 0);
    bytes_.assign(sliceInputs_ / 6, 0);
    return true;
}

void G722Encoder::Encode(const int32_t* block, int count, CodedFrameSink& sink) {
    if (!state_ || !block || count < 6)
        return;
    while (count >= 6) {
        int take = std::min(count, sliceInputs_);
        int pairs = take / 6;
        decimator_.Process(block, pairs * 6, wide_.data());
        int made = g722_encode(state_, bytes_.data(), wide_.data(), 2 * pairs);
        // The reported duration covers the whole block, a trailing part pair included.
        if (made > 0)
            sink.HandOff(bytes_.data(), static_cast<size_t>(made), static_cast<size_t>(made),
                         take / 3);
        block += take;
        count -= take;
    }
}

void G722Encoder::Close() {
    if (state_)
        g722_encode_free(state_);
    state_ = nullptr;
}

G722Decoder::~G722Decoder() { Close(); }

bool G722Decoder::Open(const DecoderConfig&, const uint8_t*, size_t) {
    Close();
    state_ = g722_decode_init(nullptr, kRate, 0);
    if (!state_)
        return false;
    pcm_.assign(2 * kDecodeSliceBytes, 0);
    return true;
}

int G722Decoder::Decode(const uint8_t* payload, size_t size, int32_t* out, size_t capacity) {
    if (!state_ || !payload || !out)
        return 0;
    size_t bytes = std::min(size, capacity / 2);
    size_t written = 0;
    for (size_t done = 0; done < bytes;) {
        size_t n = std::min(bytes - done, kDecodeSliceBytes);
        int got = g722_decode(state_, pcm_.data(), payload + done, static_cast<int>(n));
        got = std::min(got, static_cast<int>(capacity - written));
        // This core's outputs are already on the 16-bit scale (a 16-bit tone comes back at
        // its level), so they widen by 16 bits, not by the 18 a 14-bit core would need.
        for (int i = 0; i < got; ++i) out[written + i] = static_cast<int32_t>(pcm_[i]) * 65536;
        written += static_cast<size_t>(std::max(got, 0));
        done += n;
    }
    return static_cast<int>(written);
}

void G722Decoder::Close() {
    if (state_)
        g722_decode_free(state_);
    state_ = nullptr;
}

}  // namespace tavo::codecs
