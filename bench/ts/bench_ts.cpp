// One second of 48 kHz stereo tone through the codec's encoder and decoder, bare and with the
// MPEG-TS muxer and demuxer between them as an SRT link carries it (the TS bytes taken in
// 1316-byte messages). The ratio is the transport stream's cost per second of audio.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "codecs/codec_factory.h"
#include "codecs/codec_table.h"
#include "codecs/mp2_codec.h"
#include "codecs/opus_codec.h"
#include "core/station_kind.h"
#include "ts/ts.h"

namespace {

using namespace tavo;
using namespace tavo::codecs;

// One codec under test: the encoder and decoder type, the audio kind the muxer is told, samples
// per channel in each frame, and a sample width that only the L16 entry sets, for its S302M
// muxing.
struct Format {
    int type;
    ts::TsAudio audio;
    int frameSize;
    int bits;
};

const Format kAac{kFdkAacLc, ts::TsAudio::AacAdts, 1024, 0};
const Format kMp2Format{kMp2, ts::TsAudio::Mp2, 1152, 0};
const Format kOpus{kOpusAudio, ts::TsAudio::Opus, 960, 0};
const Format kL16Format{kL16, ts::TsAudio::S302m, 1152, 16};

// Builds a 48 kHz stereo encoder setup; MP2, Opus and AAC get a bitrate looked up from the same
// index they store, so the two always agree, while L16 keeps the default bitrate fields.
EncoderConfig ConfigFor(const Format& f) {
    EncoderConfig c;
    c.type = f.type;
    c.networkRate = 48000;
    c.channels = 2;
    c.frameSize = f.frameSize;
    c.protocol = Stored(StationKind::Udp);
    if (f.type == kMp2) {
        c.bitrateIndex = 9;
        c.bitrate = Mp2Bitrate(9, 48000);
    } else if (f.type == kOpusAudio) {
        c.bitrateIndex = 10;
        c.bitrate = OpusBitrateForIndex(10);
    } else if (f.type == kFdkAacLc) {
        c.bitrateIndex = 10;
        c.bitrate = AacTableBitrate(10);
    }
    return c;
}

// Blocks of one second of tone, planar as the encoders take them.
std::vector<std::vector<int32_t>> ToneBlocks(int frameSize) {
    std::vector<std::vector<int32_t>> blocks;
    int64_t phase = 0;
    // Integer division, so the blocks cover one second only when frameSize divides 48000: Opus
    // gives 50 blocks of 960 (48000 samples), but AAC gives 46 of 1024 (47104) and MP2 or L16 give
    // 41 of 1152 (47232).
    for (int b = 0; b < 48000 / frameSize; ++b) {
        std::vector<int32_t> x(2 * static_cast<size_t>(frameSize));
        // phase runs on across blocks, so the 1 kHz tone has no jump at block edges.
        for (int i = 0; i < frameSize; ++i, ++phase) {
            const double s =
                std::sin(2 * 3.14159265358979 * 1000.0 * static_cast<double>(phase) / 48000);
            // The tone is truncated to 16 bits and shifted into the top half of an int32 by the
            // multiplication by 65536; the right channel, written after all frameSize left
            // samples, is at half amplitude.
            x[static_cast<size_t>(i)] = static_cast<int32_t>(s * 16000) * 65536;
            x[static_cast<size_t>(frameSize + i)] = static_cast<int32_t>(s * 8000) * 65536;
        }
        blocks.push_back(std::move(x));
    }
    return blocks;
}

// Decodes each coded frame straight away, or passes it through the muxer and demuxer first.
class Pipeline : public CodedFrameSink {
  public:
    // Opens the encoder first and the decoder with the same protocol; out_ holds
    // kMaxDecodedSamples and is reused by every decode, whose output is thrown away.
    Pipeline(const Format& f, bool withTs) : format_(f), out_(kMaxDecodedSamples) {
        const EncoderConfig c = ConfigFor(f);
        encoder_ = CreateEncoder(f.type);
        encoder_->Open(c);
        decoder_ = CreateDecoder(f.type);
        DecoderConfig d;
        d.type = f.type;
        d.channels = 2;
        d.sampleRate = 48000;
        d.outputRate = 48000;
        d.protocol = c.protocol;
        decoder_->Open(d, nullptr, 0);
        if (withTs) {
            ts::TsMuxConfig m;
            m.audio = f.audio;
            m.channels = 2;
            m.bitsPerSample = f.bits;
            m.serviceName = "Bench";
            std::string error;
            muxer_ = ts::TsMuxer::Create(m, &error);
            // The callback holds this, so each demuxed frame goes to this pipeline's decoder.
            demuxer_ = std::make_unique<ts::TsDemuxer>(
                [this](const ts::TsFrame& fr) { Decode(fr.data.data(), fr.data.size()); });
        }
    }

    void Encode(const std::vector<int32_t>& block) {
        // The encoder is given both planar channels (2 * frameSize values) and calls HandOff on
        // this object for each coded frame it produces.
        encoder_->Encode(block.data(), static_cast<int>(block.size()), *this);
    }

    // Without a muxer each coded frame is decoded at once; with one it is muxed under pts_, and
    // only whole kTsMessageBytes messages reach the demuxer, so bytes short of a message stay
    // pending until later frames fill it.
    void HandOff(const uint8_t* bytes, size_t count, size_t, int samples) override {
        if (!muxer_) {
            Decode(bytes, count);
            return;
        }
        muxer_->Write({bytes, count}, pts_);
        // pts_ grows by each frame's sample count and is never reset, so it keeps rising across
        // benchmark iterations.
        pts_ += samples;
        while (muxer_->Pending().size() >= ts::kTsMessageBytes) {
            demuxer_->Feed(muxer_->Pending().first(ts::kTsMessageBytes));
            muxer_->Consume(ts::kTsMessageBytes);
        }
    }

    // Running total of the decoder's returns over all iterations, kept so the work has a visible
    // result.
    long decoded = 0;

  private:
    void Decode(const uint8_t* bytes, size_t count) {
        decoded += decoder_->Decode(bytes, count, out_.data(), out_.size());
    }

    Format format_;
    std::unique_ptr<Encoder> encoder_;
    std::unique_ptr<Decoder> decoder_;
    std::unique_ptr<ts::TsMuxer> muxer_;
    std::unique_ptr<ts::TsDemuxer> demuxer_;
    std::vector<int32_t> out_;
    int64_t pts_ = 0;
};

void Run(benchmark::State& state, const Format& f, bool withTs) {
    // Tone and pipeline are built before timing starts; each timed iteration encodes every block
    // once through the same pipeline, whose codec and mux state carry over.
    const auto blocks = ToneBlocks(f.frameSize);
    Pipeline pipeline(f, withTs);
    for (auto _ : state) {
        for (const auto& block : blocks) pipeline.Encode(block);
        benchmark::DoNotOptimize(pipeline.decoded);
    }
}

}  // namespace

// Each codec runs bare and with the transport stream; dividing the MuxDemux time by the Baseline
// time gives the transport stream's cost.
BENCHMARK_CAPTURE(Run, aac_bare, kAac, false)
    ->Name("TsAac/Baseline")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Run, aac_ts, kAac, true)->Name("TsAac/MuxDemux")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Run, mp2_bare, kMp2Format, false)
    ->Name("TsMp2/Baseline")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Run, mp2_ts, kMp2Format, true)
    ->Name("TsMp2/MuxDemux")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Run, opus_bare, kOpus, false)
    ->Name("TsOpus/Baseline")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Run, opus_ts, kOpus, true)
    ->Name("TsOpus/MuxDemux")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Run, l16_bare, kL16Format, false)
    ->Name("TsL16/Baseline")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Run, l16_ts, kL16Format, true)
    ->Name("TsL16/MuxDemux")
    ->Unit(benchmark::kMillisecond);
