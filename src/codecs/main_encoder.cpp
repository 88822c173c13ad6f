/*
 * Moves captured engine blocks through coding to the network and the recorder. StreamWriterFeed
 * takes interleaved blocks and either resamples them 44.1 to 48 kHz in frames of frameSize_,
 * carrying leftover input between calls, or reorders them to planar. It then passes them to
 * MainEncoder::EncoderConvert. MainEncoder meters the block and cuts it into codec frames for the
 * adapter opened by EncoderInit, which hands its coded bytes to a CodedFrameSink, normally
 * MainHandOff. MainHandOff sends bytes to a streaming server or as RTP packets while connected,
 * and stages them in 8 KB pieces for the recorder while saving. Start must precede Feed, and
 * EncoderInit must precede EncoderConvert.
 */
#include "codecs/main_encoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codecs/codec_factory.h"
#include "codecs/codec_table.h"
#include "codecs/peak_meter.h"
#include "core/log.h"

namespace tavo::codecs {
// ---- hand-off ----

MainHandOff::MainHandOff() : stage_(new uint8_t[kStageSize]) {}

// The outputs are used as given and not owned; a null pointer leaves that destination out.
void MainHandOff::SetOutputs(StreamingOutput* streaming, RtpOutput* rtp, RecordOutput* record) {
    streaming_ = streaming;
    rtp_ = rtp;
    record_ = record;
}

// Anything staged before saving started is discarded, not written.
void MainHandOff::StartSaving() {
    saving_ = true;
    stagedBytes_ = 0;
}

void MainHandOff::StopSaving() {
    // Only the partial stage remains here, since full stages were written as they filled.
    if (saving_ && stagedBytes_ > 0 && record_)
        record_->WriteBytes(stage_.get(), stagedBytes_);
    stagedBytes_ = 0;
    saving_ = false;
}

void MainHandOff::HandOff(const uint8_t* bytes, size_t count, size_t maxChunk,
                          int samplesPerChannel) {
    if (!bytes || count == 0)
        return;
    if (connected_) {
        // Icecast (0) and Shoutcast (2) take the whole frame; the RTP kinds one packet a chunk.
        if (protocol_ < 3) {
            // streamSendFailed_ reflects only the latest send; a later success clears it.
            if (streaming_)
                streamSendFailed_ = !streaming_->SendToServer(bytes, count);
        } else if (rtp_) {
            // Example: 1000 bytes with maxChunk 400 go as packets of 400, 400 and 200, each
            // reported with the same samplesPerChannel. A maxChunk of 0 sends the whole frame as
            // one packet.
            const size_t chunk = maxChunk > 0 ? maxChunk : count;
            for (size_t at = 0; at < count; at += chunk)
                rtp_->SendRtp(bytes + at, std::min(chunk, count - at), samplesPerChannel);
        }
    }
    // When the recorder frames the data itself, staging is skipped. Otherwise bytes fill the
    // stage, and each full 8192 bytes go to WriteBytes; with no recorder, full stages are
    // discarded.
    if (saving_ && !(record_ && record_->RecordFrame(bytes, count))) {
        size_t at = 0;
        while (at < count) {
            // Example: with 8000 bytes staged, a 500-byte frame writes 192 bytes to fill the
            // stage, flushes it, and starts the next stage with 308.
            const size_t n = std::min(kStageSize - stagedBytes_, count - at);
            std::memcpy(stage_.get() + stagedBytes_, bytes + at, n);
            stagedBytes_ += n;
            at += n;
            if (stagedBytes_ == kStageSize) {
                if (record_)
                    record_->WriteBytes(stage_.get(), kStageSize);
                stagedBytes_ = 0;
            }
        }
    }
}

// ---- main encoder ----

MainEncoder::MainEncoder() : frame_(new int32_t[2 * kMaxFrame]) {}

MainEncoder::~MainEncoder() {
    if (encoder_)
        encoder_->Close();
}

bool MainEncoder::EncoderInit(CodedFrameSink& output, int type, int rate, int bitrateIndex,
                              bool stereo, int frameSize, int protocol) {
    Log("init encoder:%d sfreq:%d,mbrate:%d,stereo:%d,framesize:%d", type, rate, bitrateIndex,
        stereo ? 1 : 0, frameSize);
    if (encoder_) {
        encoder_->Close();
        encoder_.reset();
    }
    output_ = &output;
    type_ = type;
    channels_ = stereo ? 2 : 1;
    // A frame size of zero or less becomes 1, so the splitting loops in EncoderConvert always
    // advance.
    frameSize_ = frameSize > 0 ? frameSize : 1;
    peak_[0] = peak_[1] = 0;
    shared_[0].store(0, std::memory_order_relaxed);
    // Readers on other threads see zero peaks from this point on.
    shared_[1].store(0, std::memory_order_relaxed);

    // output_ and type_ are kept even when no coder opens; EncoderConvert then meters but codes
    // nothing.
    encoder_ = CreateEncoder(type);
    if (!encoder_)
        return false;
    EncoderConfig config;
    config.type = type;
    config.networkRate = rate;
    config.bitrateIndex = bitrateIndex;
    // The bit rate is looked up from the index and the network rate; the adapter receives both.
    config.bitrate = TableBitrate(type, bitrateIndex, rate);
    config.channels = channels_;
    config.frameSize = frameSize_;
    config.protocol = protocol;
    if (!encoder_->Open(config)) {
        encoder_.reset();
        return false;
    }
    return true;
}

// The block is planar: the first half is left and the second half is right. With an odd count, the
// last sample is not metered.
void MainEncoder::UpdatePeaks(const int32_t* block, int count) {
    if (channels_ == 2) {
        const int half = count / 2;
        for (int i = 0; i < half; ++i) FollowPeak(peak_[0], block[i]);
        for (int i = half; i < 2 * half; ++i) FollowPeak(peak_[1], block[i]);
    } else {
        for (int i = 0; i < count; ++i) FollowPeak(peak_[0], block[i]);
    }
    shared_[0].store(peak_[0], std::memory_order_relaxed);
    shared_[1].store(peak_[1], std::memory_order_relaxed);
}

void MainEncoder::EncoderConvert(const int32_t* block, int count) {
    LogAt(3, "Start convert %d samples,encoder=%d", count, type_);
    if (!block || count <= 0)
        return;
    // Metering happens before the coder check, so the level meter moves even without a coder.
    UpdatePeaks(block, count);
    if (!encoder_ || !output_)
        return;
    // Capping the frame at kMaxFrame keeps each stereo frame within frame_, which holds 2 ×
    // kMaxFrame samples.
    const int frame = std::min(frameSize_, kMaxFrame);
    if (channels_ == 1) {
        for (int at = 0; at < count; at += frame)
            encoder_->Encode(block + at, std::min(frame, count - at), *output_);
        return;
    }
    const int half = count / 2;
    // A block that is already a single planar frame is passed without copying.
    if (half <= frame) {
        encoder_->Encode(block, 2 * half, *output_);
        return;
    }
    // One call per codec frame, each frame planar on its own.
    int32_t* buf = frame_.get();
    // Example: count 8192 gives half 4096; with a frame of 1152, the calls carry 1152, 1152, 1152
    // and 640 frames per channel, each taken from left at `at` and right at half + at.
    for (int at = 0; at < half; at += frame) {
        const int n = std::min(frame, half - at);
        std::memcpy(buf, block + at, n * sizeof(int32_t));
        std::memcpy(buf + n, block + half + at, n * sizeof(int32_t));
        encoder_->Encode(buf, 2 * n, *output_);
    }
}

void MainEncoder::EncoderExit() {
    if (encoder_) {
        encoder_->Close();
        encoder_.reset();
    }
    Log("exit encoder");
}

// ---- stream-writer feeding ----

void StreamWriterFeed::Start(bool resample44To48, int inputRate, int frameSize, int channels,
                             int maxBlockSamples) {
    // Sizes both buffers for the largest block, so Feed's split loops and the resampler's carry
    // stay in bounds.
    resample_ = resample44To48;
    frameSize_ = std::max(frameSize, 1);
    channels_ = channels == 2 ? 2 : 1;
    resampler_.Reset(inputRate);
    const int maxBlockFrames = std::max(maxBlockSamples, 0) / channels_;
    // A partial frame's worth of input plus the filter length stays behind between blocks.
    const int carryFrames = maxBlockFrames + frameSize_ + Resampler44To48::kTaps + 64;
    carry_.assign(static_cast<size_t>(carryFrames) * channels_, 0);
    carryFrames_ = 0;
    // planar_ holds at least one whole frame of both channels, which is what each resampler pass
    // writes.
    planar_.assign(
        std::max<size_t>(static_cast<size_t>(maxBlockSamples), static_cast<size_t>(2 * frameSize_)),
        0);
}

void StreamWriterFeed::Feed(const int32_t* block, int count) {
    if (!block || count <= 0)
        return;
    // Mono input is already planar, so it goes straight to the encoder.
    if (!resample_) {
        if (channels_ == 1) {
            encoder_.EncoderConvert(block, count);
            return;
        }
        // Split to planar in pieces that fit the buffer.
        const int capacityFrames = static_cast<int>(planar_.size()) / 2;
        // An odd trailing sample is dropped. Each piece is encoded as its own planar block: n left
        // samples followed by n right samples.
        int frames = count / 2;
        while (frames > 0) {
            const int n = std::min(frames, capacityFrames);
            for (int i = 0; i < n; ++i) {
                planar_[i] = block[2 * i];
                planar_[n + i] = block[2 * i + 1];
            }
            encoder_.EncoderConvert(planar_.data(), 2 * n);
            block += 2 * n;
            frames -= n;
        }
        return;
    }

    const int capacityFrames = static_cast<int>(carry_.size()) / channels_;
    // Input that does not fit in the carry room is dropped.
    int frames = std::min(count / channels_, capacityFrames - carryFrames_);
    std::memcpy(carry_.data() + static_cast<size_t>(carryFrames_) * channels_, block,
                static_cast<size_t>(frames) * channels_ * sizeof(int32_t));
    carryFrames_ += frames;

    int used = 0;
    // Each pass that does not return a negative count is taken as one full frame of frameSize_ per
    // channel, written planar with right at planar_ + frameSize_. A negative count ends the loop.
    for (;;) {
        const int32_t* in = carry_.data() + static_cast<size_t>(used) * channels_;
        const int avail = carryFrames_ - used;
        int consumed;
        if (channels_ == 1)
            consumed = resampler_.ProcessMono(in, avail, planar_.data(), frameSize_);
        else
            consumed = resampler_.ProcessStereo(in, avail, planar_.data(),
                                                planar_.data() + frameSize_, frameSize_);
        if (consumed < 0)
            break;
        used += consumed;
        encoder_.EncoderConvert(planar_.data(), frameSize_ * channels_);
    }
    // Unused input moves to the front and waits for the next block.
    if (used > 0) {
        std::memmove(carry_.data(), carry_.data() + static_cast<size_t>(used) * channels_,
                     static_cast<size_t>(carryFrames_ - used) * channels_ * sizeof(int32_t));
        carryFrames_ -= used;
    }
}

}  // namespace tavo::codecs
