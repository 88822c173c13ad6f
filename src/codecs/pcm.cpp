/*
 * Carries raw big-endian L16 or L24 audio. The encoder turns planar 32-bit blocks into interleaved
 * byte slices of at most sliceFrames_ frames and hands each slice to the sink. The decoder turns
 * payload bytes back into interleaved 32-bit samples. Any type other than kL16 or kL24 makes Open
 * fail, and the zero bytesPerSample_ then makes Encode and Decode do nothing.
 */
#include "codecs/pcm.h"

#include <algorithm>

namespace tavo::codecs {

namespace {

// 0 marks an unsupported type.
int BytesPerSample(int type) { return type == kL16 ? 2 : (type == kL24 ? 3 : 0); }

// Writes the top 2 or 3 bytes of s, most significant first: 0x12345678 at 3 bytes gives 12 34 56.
inline uint8_t* PutSample(uint8_t* p, int32_t s, int bytes) {
    uint32_t u = static_cast<uint32_t>(s);
    p[0] = static_cast<uint8_t>(u >> 24);
    p[1] = static_cast<uint8_t>(u >> 16);
    if (bytes == 3)
        p[2] = static_cast<uint8_t>(u >> 8);
    return p + bytes;
}

// Places the bytes in the upper bits and leaves the rest zero: 12 34 gives 0x12340000.
inline int32_t GetSample(const uint8_t* p, int bytes) {
    uint32_t u = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16);
    if (bytes == 3)
        u |= static_cast<uint32_t>(p[2]) << 8;
    return static_cast<int32_t>(u);
}

}  // namespace

PcmEncoder::PcmEncoder(int type) : type_(type) {}

bool PcmEncoder::Open(const EncoderConfig& config) {
    bytesPerSample_ = BytesPerSample(type_);
    if (bytesPerSample_ == 0)
        return false;
    channels_ = config.channels == 2 ? 2 : 1;
    // Each slice holds at least 1152 frames.
    sliceFrames_ = std::max(config.frameSize, 1152);
    bytes_.assign(static_cast<size_t>(sliceFrames_) * channels_ * bytesPerSample_, 0);
    return true;
}

void PcmEncoder::Encode(const int32_t* block, int count, CodedFrameSink& sink) {
    if (bytesPerSample_ == 0 || !block || count <= 0)
        return;
    // In mono, count is already the number of frames.
    int frames = channels_ == 2 ? count / 2 : count;
    const int32_t* left = block;
    const int32_t* right = block + frames;  // planar: the right half follows the left one
    // The last slice may be shorter: 2500 frames with slices of 1152 go out as 1152, 1152 and 196.
    for (int start = 0; start < frames; start += sliceFrames_) {
        int n = std::min(frames - start, sliceFrames_);
        uint8_t* p = bytes_.data();
        if (channels_ == 2) {
            for (int i = 0; i < n; ++i) {
                p = PutSample(p, left[start + i], bytesPerSample_);
                p = PutSample(p, right[start + i], bytesPerSample_);
            }
        } else {
            for (int i = 0; i < n; ++i) p = PutSample(p, left[start + i], bytesPerSample_);
        }
        size_t size = static_cast<size_t>(p - bytes_.data());
        sink.HandOff(bytes_.data(), size, size, n);
    }
}

// Zeroing bytesPerSample_ leaves Encode inert until the next Open.
void PcmEncoder::Close() { bytesPerSample_ = 0; }

PcmDecoder::PcmDecoder(int type) : type_(type) {}

// The first payload is not used; the sample size comes from the type alone.
bool PcmDecoder::Open(const DecoderConfig& config, const uint8_t*, size_t) {
    bytesPerSample_ = BytesPerSample(type_);
    channels_ = config.channels == 2 ? 2 : 1;
    sampleRate_ = config.sampleRate;
    return bytesPerSample_ != 0;
}

int PcmDecoder::Decode(const uint8_t* payload, size_t size, int32_t* out, size_t capacity) {
    if (bytesPerSample_ == 0 || !payload || !out)
        return 0;
    size_t frameBytes = static_cast<size_t>(bytesPerSample_) * channels_;
    // A trailing partial frame is ignored: L24 stereo takes 6 bytes per frame, so 100 bytes give
    // 16 frames.
    size_t frames = std::min(size / frameBytes, capacity / channels_);
    size_t samples = frames * channels_;
    for (size_t i = 0; i < samples; ++i) out[i] = GetSample(payload + i * bytesPerSample_,
                                                            bytesPerSample_);
    return static_cast<int>(frames);
}

void PcmDecoder::Close() { bytesPerSample_ = 0; }

}  // namespace tavo::codecs
