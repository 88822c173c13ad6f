/*
 * Wraps the ULCC block codecs as streaming encoder and decoder objects. The encoder collects
 * incoming planar samples into per-channel block buffers. For ULCC-Spch it uses only the left or
 * mono channel and first decimates by five, keeping leftover input in carry_. Each full block is
 * coded into out_, which goes to the sink at the end of a call or when it would overflow, together
 * with the samples per channel it advances. Samples short of a block wait for the next call. The
 * decoder decodes whole blocks from each payload, keeping filter state across calls until Open
 * resets it.
 */
#include "codecs/ulcc_adapter.h"

#include <algorithm>

namespace tavo::codecs {
namespace {

constexpr int kSpchFactor = 5;  // 48 kHz in, 9.6 kHz coded

// Output room for one call of the usual frame sizes; larger calls hand off in several pieces.
constexpr int kMinOutputBlocks = 64;

// Returns 0 for an unknown type, but Open rejects such types first, so Decode never divides by it.
size_t BlockBytes(int type, int channels) {
    switch (type) {
        case kUlcc:
            return channels == 2 ? kUlccStereoBlockBytes : kUlccMonoBlockBytes;
        case kUlcc24:
            return channels == 2 ? kUlcc24StereoBlockBytes : kUlcc24MonoBlockBytes;
        case kUlccSpch:
            return kUlccSpchBlockBytes;
        default:
            return 0;
    }
}

bool IsUlccType(int type) { return type == kUlcc || type == kUlcc24 || type == kUlccSpch; }

}  // namespace

UlccEncoder::UlccEncoder(int type) : type_(type) {}

bool UlccEncoder::Open(const EncoderConfig& config) {
    Close();
    if (!IsUlccType(type_))
        return false;
    if (config.channels != 1 && config.channels != 2)
        return false;
    inputChannels_ = config.channels;
    if (type_ == kUlccSpch) {
        channels_ = 1;
        blockSamples_ = kUlccSpchBlockSamples;
    } else {
        channels_ = config.channels;
        blockSamples_ = kUlccBlockSamples;
    }
    blockBytes_ = BlockBytes(type_, channels_);
    const int inputPerBlock = type_ == kUlccSpch ? blockSamples_ * kSpchFactor : blockSamples_;
    // Example: frameSize 960 with ULCC gives 960 / 32 + 2 = 32 blocks, raised to 64. For stereo
    // that is 64 * 41 = 2624 bytes.
    const int blocks = std::max(kMinOutputBlocks, std::max(config.frameSize, 0) / inputPerBlock + 2);
    out_.assign(static_cast<size_t>(blocks) * blockBytes_, 0);
    state_ = {};
    pending_ = 0;
    outBytes_ = 0;
    outBlocks_ = 0;
    // Resetting the decimator and the carry means a reopened encoder starts with no leftover
    // input.
    decimator_.Reset();
    carryCount_ = 0;
    open_ = true;
    return true;
}

void UlccEncoder::Close() {
    open_ = false;
    out_.clear();
    out_.shrink_to_fit();
}

void UlccEncoder::Encode(const int32_t* block, int count, CodedFrameSink& sink) {
    if (!open_ || block == nullptr || count <= 0)
        return;
    if (type_ == kUlccSpch) {
        // Mono codec: of a stereo (planar) block only the left half is used.
        EncodeSpch(block, inputChannels_ == 2 ? count / 2 : count, sink);
        return;
    }
    // Input is planar, so channel 1 starts perChannel samples in. For stereo, an odd count leaves
    // the last sample unused.
    const int perChannel = count / channels_;
    const int32_t* channel[2] = {block, block + perChannel};
    int done = 0;
    while (done < perChannel) {
        // Takes at most the room left in the current block, so each pass either fills the block or
        // uses up the input.
        const int take = std::min(blockSamples_ - pending_, perChannel - done);
        for (int c = 0; c < channels_; ++c) {
            const int32_t* in = channel[c] + done;
            int32_t* to = collect_[c].data() + pending_;
            if (type_ == kUlcc24) {
                // ULCC-24 takes the top 24 bits of each engine sample.
                for (int i = 0; i < take; ++i) to[i] = in[i] >> 8;
            } else {
                for (int i = 0; i < take; ++i) to[i] = RoundTo16(in[i]);
            }
        }
        pending_ += take;
        done += take;
        CompleteBlock(sink);
    }
    // Only coded blocks advance the timestamp. Samples still pending are counted by the call that
    // completes their block.
    if (outBlocks_ > 0)
        Flush(sink, outBlocks_ * blockSamples_);
}

void UlccEncoder::EncodeSpch(const int32_t* in, int count, CodedFrameSink& sink) {
    // flushedSamples_ counts samples already reported by flushes during this call, so the final
    // flush can subtract them.
    flushedSamples_ = 0;
    int used = 0;
    // First finish a decimation step begun in the previous call.
    while (carryCount_ > 0 && carryCount_ < kSpchFactor && used < count)
        carry_[carryCount_++] = in[used++];
    // Five carried inputs yield one decimated sample, which may complete a block.
    if (carryCount_ == kSpchFactor) {
        int32_t* to = collect_[0].data() + pending_;
        decimator_.Process(carry_.data(), kSpchFactor, to);
        to[0] = RoundTo16(to[0]);
        ++pending_;
        carryCount_ = 0;
        CompleteBlock(sink);
    }
    while (count - used >= kSpchFactor) {
        // Example with 483 inputs and no carry: 96 outputs from 480 inputs fill one block. The
        // last 3 inputs go to carry_, and the final flush reports 483 / 5 = 96 samples.
        const int outputs = std::min((count - used) / kSpchFactor, blockSamples_ - pending_);
        int32_t* to = collect_[0].data() + pending_;
        decimator_.Process(in + used, outputs * kSpchFactor, to);
        for (int i = 0; i < outputs; ++i) to[i] = RoundTo16(to[i]);
        used += outputs * kSpchFactor;
        pending_ += outputs;
        CompleteBlock(sink);
    }
    while (used < count) carry_[carryCount_++] = in[used++];
    // The timestamp advances by the decimated samples of this call, coded or waiting.
    if (outBlocks_ > 0)
        Flush(sink, std::max(0, count / kSpchFactor - flushedSamples_));
}

void UlccEncoder::CompleteBlock(CodedFrameSink& sink) {
    if (pending_ < blockSamples_)
        return;
    // Flushing first empties a buffer that holds at least 64 blocks, so the new block always fits.
    if (outBytes_ + blockBytes_ > out_.size())
        Flush(sink, outBlocks_ * blockSamples_);
    uint8_t* to = out_.data() + outBytes_;
    const int32_t* left = collect_[0].data();
    const int32_t* right = collect_[1].data();
    // state_[0] and state_[1] belong to left and right, the same pairing the decoder uses.
    switch (type_) {
        case kUlcc:
            if (channels_ == 2)
                EncodeUlccStereoBlock(left, right, state_[0], state_[1], to);
            else
                EncodeUlccMonoBlock(left, state_[0], to);
            break;
        case kUlcc24:
            if (channels_ == 2)
                EncodeUlcc24StereoBlock(left, right, state_[0], state_[1], to);
            else
                EncodeUlcc24MonoBlock(left, state_[0], to);
            break;
        default:
            EncodeUlccSpchBlock(left, state_[0], to);
            break;
    }
    outBytes_ += blockBytes_;
    ++outBlocks_;
    pending_ = 0;
}

void UlccEncoder::Flush(CodedFrameSink& sink, int samplesPerChannel) {
    // With no bytes nothing is handed off, but flushedSamples_ still counts the samples.
    if (outBytes_ > 0)
        sink.HandOff(out_.data(), outBytes_, outBytes_, samplesPerChannel);
    flushedSamples_ += samplesPerChannel;
    outBytes_ = 0;
    outBlocks_ = 0;
}

UlccDecoder::UlccDecoder(int type) : type_(type) {}

// The first payload is ignored; only the config matters.
bool UlccDecoder::Open(const DecoderConfig& config, const uint8_t*, size_t) {
    Close();
    if (!IsUlccType(type_))
        return false;
    if (type_ == kUlccSpch) {
        channels_ = 1;
        // ULCC-Spch is always mono at 9600 Hz, whatever the config says.
        sampleRate_ = 48000 / kSpchFactor;
        blockSamples_ = kUlccSpchBlockSamples;
    } else {
        if (config.channels != 1 && config.channels != 2)
            return false;
        channels_ = config.channels;
        sampleRate_ = config.sampleRate;
        blockSamples_ = kUlccBlockSamples;
    }
    blockBytes_ = BlockBytes(type_, channels_);
    state_ = {};
    open_ = true;
    return true;
}

// Filter state stays as it is until the next Open resets it.
void UlccDecoder::Close() { open_ = false; }

int UlccDecoder::Decode(const uint8_t* payload, size_t size, int32_t* out, size_t capacity) {
    if (!open_ || payload == nullptr || out == nullptr)
        return 0;
    const size_t perBlock = static_cast<size_t>(blockSamples_) * channels_;
    // Example: a 90-byte ULCC stereo payload with capacity 256 gives min(90 / 41 = 2, 256 / 64 =
    // 4) = 2 blocks. The 8 trailing bytes are dropped.
    const size_t blocks = std::min(size / blockBytes_, capacity / perBlock);
    for (size_t b = 0; b < blocks; ++b) {
        const uint8_t* in = payload + b * blockBytes_;
        int32_t* to = out + b * perBlock;
        switch (type_) {
            case kUlcc:
                if (channels_ == 2)
                    DecodeUlccStereoBlock(in, state_[0], state_[1], to);
                else
                    DecodeUlccMonoBlock(in, state_[0], to);
                break;
            case kUlcc24:
                if (channels_ == 2)
                    DecodeUlcc24StereoBlock(in, state_[0], state_[1], to);
                else
                    DecodeUlcc24MonoBlock(in, state_[0], to);
                break;
            default:
                DecodeUlccSpchBlock(in, state_[0], to);
                break;
        }
    }
    // Returns frames per channel, 64 in that example.
    return static_cast<int>(blocks) * blockSamples_;
}

}  // namespace tavo::codecs
