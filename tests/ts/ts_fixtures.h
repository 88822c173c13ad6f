/*
 * Shares the transport-stream test pipeline. EncodeTone runs a codec encoder over tone blocks into
 * a PayloadSink. MuxFrames hands those frames, stamped with running sample counts, to a TsMuxer
 * and drains its output in fixed-size messages. DemuxBytes feeds bytes to a TsDemuxer in pieces of
 * a chosen size and copies each frame it reports. DecodeFrames opens the matching decoder from the
 * first demuxed frame and joins its output. Every rate is 48000 Hz, and failures are recorded
 * through gtest expectations while an empty result is returned, so callers keep running.
 */
#pragma once
// What the MPEG-TS tests share: a tone coded by the codec's own encoders, muxing a list of
// frames, demuxing bytes in chosen pieces, and decoding frames with the codec's decoders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codecs/codec_factory.h"
#include "codecs/codec_table.h"
#include "codecs/mp2_codec.h"
#include "codecs/opus_codec.h"
#include "core/station_kind.h"
#include "support/codec_fixtures.h"
#include "support/tone_measure.h"
#include "ts/ts.h"

namespace tavo::test {

// A kind whose payloads carry neither an RTP leading byte nor an AU header section.
inline int PlainKind() {
    // The same kind is given to both encoder and decoder, so the payloads the encoder writes match
    // what the decoder expects.
    return Stored(StationKind::Udp);
}

// One muxable format. `codecType` picks the encoder and decoder, `audio` is the kind the muxer and
// demuxer carry, and `frameSize` is the number of samples per channel handed to the encoder per
// block.
struct TsFormat {
    const char* name;
    int codecType;
    ts::TsAudio audio;
    int channels;
    int frameSize;
    int bits;  // 302M only
};

// The round-trip tests take entry 2 as MP2, so the order matters. Mono L16 is muxed as 302M and
// comes back as two equal channels.
inline const TsFormat kTsFormats[] = {
    {"AacLc", codecs::kFdkAacLc, ts::TsAudio::AacAdts, 2, 1024, 0},
    {"AacLcMono", codecs::kFdkAacLc, ts::TsAudio::AacAdts, 1, 1024, 0},
    {"Mp2", codecs::kMp2, ts::TsAudio::Mp2, 2, 1152, 0},
    {"Mp2Mono", codecs::kMp2, ts::TsAudio::Mp2, 1, 1152, 0},
    {"Opus", codecs::kOpusAudio, ts::TsAudio::Opus, 2, 960, 0},
    {"OpusMono", codecs::kOpusAudio, ts::TsAudio::Opus, 1, 960, 0},
    {"L16", codecs::kL16, ts::TsAudio::S302m, 2, 1152, 16},
    {"L16Mono", codecs::kL16, ts::TsAudio::S302m, 1, 1152, 16},
    {"L24", codecs::kL24, ts::TsAudio::S302m, 2, 1152, 24},
};

// Only MP2, Opus and AAC get a bitrate; L16 and L24 leave the defaults. AAC uses a different table
// index for stereo and mono.
inline codecs::EncoderConfig EncoderConfigFor(const TsFormat& f) {
    codecs::EncoderConfig c;
    c.type = f.codecType;
    c.networkRate = 48000;
    c.channels = f.channels;
    c.frameSize = f.frameSize;
    c.protocol = PlainKind();
    switch (f.codecType) {
        case codecs::kMp2:
            c.bitrateIndex = 9;
            c.bitrate = codecs::Mp2Bitrate(9, 48000);
            break;
        case codecs::kOpusAudio:
            c.bitrateIndex = 10;
            c.bitrate = codecs::OpusBitrateForIndex(10);
            break;
        case codecs::kFdkAacLc:
            c.bitrateIndex = f.channels == 2 ? 10 : 6;
            c.bitrate = codecs::AacTableBitrate(c.bitrateIndex);
            break;
        default:
            break;
    }
    return c;
}

// The coded frames of `seconds` of the 1 kHz tone, and the samples each stands for.
inline PayloadSink EncodeTone(const TsFormat& f, double seconds) {
    PayloadSink sink;
    auto encoder = codecs::CreateEncoder(f.codecType);
    const codecs::EncoderConfig c = EncoderConfigFor(f);
    EXPECT_TRUE(encoder && encoder->Open(c)) << f.name;
    if (!encoder)
        return sink;
    int64_t phase = 0;
    // The number of blocks is whole blocks only: one second gives 46 AAC blocks (47104 samples),
    // 41 MP2 blocks and 50 Opus blocks.
    const int blocks = static_cast<int>(seconds * 48000) / f.frameSize;
    for (int b = 0; b < blocks; ++b) {
        const std::vector<int32_t> block = PlanarToneBlock(f.channels, f.frameSize, 48000, phase);
        // An encode may add no packet or several; MuxFrames reads `packets` and `samples` of the
        // sink by the same index.
        encoder->Encode(block.data(), static_cast<int>(block.size()), sink);
    }
    encoder->Close();
    return sink;
}

inline ts::TsMuxConfig MuxConfigFor(const TsFormat& f, const std::string& service) {
    ts::TsMuxConfig c;
    c.audio = f.audio;
    c.sampleRate = 48000;
    c.channels = f.channels;
    c.bitsPerSample = f.bits;
    c.serviceName = service;
    c.providerName = "Tavo Studio";
    return c;
}

// Muxes every frame, taking the output in messages as the SRT sender does.
inline std::vector<uint8_t> MuxFrames(const ts::TsMuxConfig& config, const PayloadSink& coded) {
    std::string error;
    auto muxer = ts::TsMuxer::Create(config, &error);
    EXPECT_TRUE(muxer) << error;
    std::vector<uint8_t> out;
    if (!muxer)
        return out;
    // Stamps are in 48 kHz samples and start at 0, each advancing by its frame's sample count; MP2
    // frames get 0, 1152, 2304 and so on.
    int64_t pts = 0;
    for (size_t i = 0; i < coded.packets.size(); ++i) {
        EXPECT_TRUE(muxer->Write(coded.packets[i], pts)) << muxer->Error();
        pts += coded.samples[i];
        // Only full messages are drained while writing. What is left at the end must still be
        // whole packets, and nothing may stay pending.
        while (muxer->Pending().size() >= ts::kTsMessageBytes) {
            const auto p = muxer->Pending().first(ts::kTsMessageBytes);
            out.insert(out.end(), p.begin(), p.end());
            muxer->Consume(p.size());
        }
    }
    const auto rest = muxer->Pending();
    EXPECT_EQ(rest.size() % ts::kTsPacketBytes, 0u);
    out.insert(out.end(), rest.begin(), rest.end());
    muxer->Consume(rest.size());
    EXPECT_TRUE(muxer->Pending().empty());
    return out;
}

struct DemuxedFrame {
    ts::TsAudio audio;
    int sampleRate;
    int channels;
    int bits;
    std::vector<uint8_t> data;
    int64_t pts;
};

struct Demuxed {
    std::vector<DemuxedFrame> frames;
    bool allFedOk = true;
    std::string error;
};

// The callback copies each frame's bytes into an owned vector. Feeding goes on after a failed
// piece; `allFedOk` only records the failure, and `error` is read once at the end. For 1000 bytes
// in 300-byte chunks, the pieces are 300, 300, 300 and 100.
inline Demuxed DemuxBytes(const std::vector<uint8_t>& bytes, size_t chunk) {
    Demuxed d;
    ts::TsDemuxer demuxer([&](const ts::TsFrame& f) {
        d.frames.push_back({f.audio, f.sampleRate, f.channels, f.bitsPerSample,
                            std::vector<uint8_t>(f.data.begin(), f.data.end()), f.ptsSamples});
    });
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        const size_t n = std::min(chunk, bytes.size() - at);
        if (!demuxer.Feed({bytes.data() + at, n}))
            d.allFedOk = false;
    }
    d.error = demuxer.Error();
    return d;
}

// The codec type whose decoder takes frames of a demuxed kind.
inline int DecoderTypeFor(const DemuxedFrame& f) {
    switch (f.audio) {
        case ts::TsAudio::AacAdts:
            return codecs::kFdkAacLc;
        case ts::TsAudio::Mp2:
            return codecs::kMp2;
        case ts::TsAudio::Opus:
            return codecs::kOpusAudio;
        case ts::TsAudio::S302m:
            return f.bits == 16 ? codecs::kL16 : codecs::kL24;
    }
    return -1;
}

// Decodes the frames with the codec's decoders: interleaved 32-bit samples, and the channels.
inline std::vector<int32_t> DecodeFrames(const std::vector<DemuxedFrame>& frames, int& channels) {
    std::vector<int32_t> pcm;
    channels = 0;
    if (frames.empty())
        return pcm;
    // The decoder is configured from the first frame alone, including its data, so later frames
    // are assumed to share its kind, rate and channels.
    const DemuxedFrame& first = frames.front();
    auto decoder = codecs::CreateDecoder(DecoderTypeFor(first));
    codecs::DecoderConfig c;
    c.type = DecoderTypeFor(first);
    c.channels = first.channels;
    c.sampleRate = first.sampleRate;
    c.outputRate = first.sampleRate;
    c.protocol = PlainKind();
    if (!decoder || !decoder->Open(c, first.data.data(), first.data.size())) {
        ADD_FAILURE() << "decoder did not open";
        return pcm;
    }
    // Each decode returns samples per channel; multiplied by the decoder's channel count, that is
    // how many interleaved values are appended.
    std::vector<int32_t> out(codecs::kMaxDecodedSamples);
    for (const DemuxedFrame& f : frames) {
        const int n = decoder->Decode(f.data.data(), f.data.size(), out.data(), out.size());
        pcm.insert(pcm.end(), out.begin(), out.begin() + n * decoder->Channels());
    }
    channels = decoder->Channels();
    decoder->Close();
    return pcm;
}

}  // namespace tavo::test
