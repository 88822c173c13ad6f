// About one second of a 48 kHz stereo tone coded and decoded as AAC-LC, HE-AAC, AAC-LD and
// AAC-ELD: the main pipeline (MainEncoder on engine blocks, MainDecoder on every coded frame)
// against the bare fdk-aac calls with the parameters the adapters open the library with.
#include <benchmark/benchmark.h>
#include <fdk-aac/aacdecoder_lib.h>
#include <fdk-aac/aacenc_lib.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/adapter.h"
#include "codecs/codec_table.h"
#include "codecs/main_decoder.h"
#include "codecs/main_encoder.h"

namespace {

using namespace tavo::codecs;

// The rate sets both the tone's time base and how many engine blocks make up one run (see Blocks).
constexpr int kRate = 48000;
constexpr int kChannels = 2;
// Bit-rate indexes into the AAC table.
constexpr int kIndex64k = 6;
constexpr int kIndex128k = 10;

// One row per codec type: type, bitrateIndex and frame drive the pipeline, while aot, granule and
// transport are what BareAac passes to the library directly, so both benchmarks of a row code the
// same kind of stream.
struct AacCase {
    const char* group;
    int type;
    int bitrateIndex;
    int frame;  // Convert_WSIZE of the type: samples per channel in one engine block
    // What the adapter of the type sets in the library on a plain RTP kind.
    int aot;
    int granule;  // 0: the library's default frame length
    TRANSPORT_TYPE transport;
};

// Each row yields a Baseline and a Pipeline benchmark. LC and LD use the 128k index, HE-AAC and
// ELD the 64k one; only LD and ELD set a granule, so Open skips that parameter for the other two.
constexpr AacCase kCases[] = {
    {"AacLc", kAacLc, kIndex128k, 1024, AOT_AAC_LC, 0, TT_MP4_ADTS},
    {"AacHe", kAacHe, kIndex64k, 2048, AOT_SBR, 0, TT_MP4_ADTS},
    {"AacLd", kFdkAacLd, kIndex128k, 512, AOT_ER_AAC_LD, 512, TT_MP4_LOAS},
    {"AacEld", kFdkAacEld, kIndex64k, 512, AOT_ER_AAC_ELD, 512, TT_MP4_LOAS},
};

// Integer division, so a run is a little under one second: 48000 / 1024 = 46 blocks (47104
// samples), 48000 / 2048 = 23 and 48000 / 512 = 93.
int Blocks(const AacCase& c) {
    return kRate / c.frame;
}

// Engine blocks as the stream writer hands them on: 32-bit, planar per block.
std::vector<int32_t> PlanarBlocks(const AacCase& c) {
    const int blocks = Blocks(c);
    // Block b takes kChannels * frame values: frame left samples followed by frame right samples.
    std::vector<int32_t> x(static_cast<size_t>(blocks) * kChannels * c.frame);
    for (int b = 0; b < blocks; ++b)
        for (int i = 0; i < c.frame; ++i) {
            // The phase comes from the absolute sample index b * frame + i, so the 1 kHz tone runs
            // on without a jump across block boundaries.
            const double s = std::sin(2 * 3.14159265358979 * 1000.0 * (b * c.frame + i) / kRate);
            const size_t at = static_cast<size_t>(b) * kChannels * c.frame + i;
            // The 16-bit value goes into the top half of the 32-bit word, and the right channel is
            // at half amplitude; the largest value, 16000 * 65536 = 1048576000, fits in int32_t.
            x[at] = static_cast<int32_t>(s * 16000) * 65536;
            x[at + c.frame] = static_cast<int32_t>(s * 8000) * 65536;
        }
    return x;
}

// The same samples as the library takes them: 16-bit interleaved.
std::vector<int16_t> Interleaved(const AacCase& c, const std::vector<int32_t>& planar) {
    // Same length as the planar buffer, since both hold blocks * channels * frame samples and only
    // the order differs.
    std::vector<int16_t> pcm(planar.size());
    for (int b = 0; b < Blocks(c); ++b)
        for (int i = 0; i < c.frame; ++i) {
            const size_t at = static_cast<size_t>(b) * kChannels * c.frame;
            // The low 16 bits are zero, so the shift gives back exactly the value written in
            // PlanarBlocks: 16000 * 65536 >> 16 = 16000.
            pcm[at + 2 * i] = static_cast<int16_t>(planar[at + i] >> 16);
            pcm[at + 2 * i + 1] = static_cast<int16_t>(planar[at + c.frame + i] >> 16);
        }
    return pcm;
}

// Owns one encoder and one decoder handle of the library. Open must succeed before Run, and the
// destructor closes whichever handle is non-null, so a partly failed Open is cleaned up as well.
class BareAac {
  public:
    ~BareAac() {
        if (enc_)
            aacEncClose(&enc_);
        if (dec_)
            aacDecoder_Close(dec_);
    }

    // Sets AOT, rate, optional granule, stereo mode, channel order, table bit rate, transport and
    // afterburner off, then calls aacEncEncode with null arguments to apply them; any rejected
    // parameter returns false before the decoder is opened.
    bool Open(const AacCase& c) {
        if (aacEncOpen(&enc_, 0, kChannels) != AACENC_OK)
            return false;
        bool ok = aacEncoder_SetParam(enc_, AACENC_AOT, static_cast<UINT>(c.aot)) == AACENC_OK &&
                  aacEncoder_SetParam(enc_, AACENC_SAMPLERATE, kRate) == AACENC_OK;
        if (ok && c.granule > 0)
            ok = aacEncoder_SetParam(enc_, AACENC_GRANULE_LENGTH, static_cast<UINT>(c.granule)) ==
                 AACENC_OK;
        ok = ok && aacEncoder_SetParam(enc_, AACENC_CHANNELMODE, MODE_2) == AACENC_OK &&
             aacEncoder_SetParam(enc_, AACENC_CHANNELORDER, 1) == AACENC_OK &&
             aacEncoder_SetParam(enc_, AACENC_BITRATE,
                                 static_cast<UINT>(AacTableBitrate(c.bitrateIndex))) == AACENC_OK &&
             aacEncoder_SetParam(enc_, AACENC_TRANSMUX, static_cast<UINT>(c.transport)) ==
                 AACENC_OK &&
             aacEncoder_SetParam(enc_, AACENC_AFTERBURNER, 0) == AACENC_OK &&
             aacEncEncode(enc_, nullptr, nullptr, nullptr, nullptr) == AACENC_OK;
        if (!ok)
            return false;
        // The decoder reads the same transport the encoder writes, with one layer, and is limited
        // to two output channels.
        dec_ = aacDecoder_Open(c.transport, 1);
        if (!dec_)
            return false;
        aacDecoder_SetParam(dec_, AAC_PCM_MAX_OUTPUT_CHANNELS, 2);
        return true;
    }

    // Codes one interleaved block and decodes everything it produced; returns the decoded
    // samples per channel.
    int Run(const int16_t* pcm, int count) {
        int decoded = 0;
        // The encoder may take only part of the input per call, so pcm and count advance by
        // numInSamples until all is consumed; an encoder error ends the loop with what was decoded
        // so far.
        while (count > 0) {
            void* inPtr = const_cast<int16_t*>(pcm);
            INT inId = IN_AUDIO_DATA;
            // Sizes are in bytes: a 1024-frame stereo LC block is count = 2048 samples, so inSize
            // = 4096.
            INT inSize = count * static_cast<INT>(sizeof(int16_t));
            INT inElSize = sizeof(int16_t);
            AACENC_BufDesc inDesc{1, &inPtr, &inId, &inSize, &inElSize};
            void* outPtr = coded_.data();
            INT outId = OUT_BITSTREAM_DATA;
            INT outSize = static_cast<INT>(coded_.size());
            INT outElSize = 1;
            AACENC_BufDesc outDesc{1, &outPtr, &outId, &outSize, &outElSize};
            AACENC_InArgs inArgs{count, 0};
            AACENC_OutArgs outArgs{};
            if (aacEncEncode(enc_, &inDesc, &outDesc, &inArgs, &outArgs) != AACENC_OK)
                break;
            pcm += outArgs.numInSamples;
            count -= outArgs.numInSamples;
            // A call that took input without producing bytes just continues; a call that neither
            // consumed input nor produced bytes ends the loop, which would otherwise spin forever.
            if (outArgs.numOutBytes > 0)
                decoded += Decode(coded_.data(), static_cast<UINT>(outArgs.numOutBytes));
            else if (outArgs.numInSamples == 0)
                break;
        }
        return decoded;
    }

  private:
    // Fill copies the coded bytes into the decoder's own buffer; DecodeFrame is then repeated
    // until it stops yielding valid output, each frame adding frameSize samples per channel from
    // the stream info. A Fill failure counts as nothing decoded.
    int Decode(UCHAR* bytes, UINT size) {
        int decoded = 0;
        UINT valid = size;
        if (aacDecoder_Fill(dec_, &bytes, &size, &valid) != AAC_DEC_OK)
            return 0;
        while (IS_OUTPUT_VALID(
            aacDecoder_DecodeFrame(dec_, pcm_.data(), static_cast<INT>(pcm_.size()), 0)))
            decoded += aacDecoder_GetStreamInfo(dec_)->frameSize;
        return decoded;
    }

    HANDLE_AACENCODER enc_ = nullptr;
    HANDLE_AACDECODER dec_ = nullptr;
    // Output buffer of each encode call; its size is passed as the bitstream limit.
    std::vector<UCHAR> coded_ = std::vector<UCHAR>(8192);
    // 16384 PCM values, given to DecodeFrame as its output capacity.
    std::vector<INT_PCM> pcm_ = std::vector<INT_PCM>(8 * 2048);
};

// Input conversion and library setup happen before the timed loop, so only coding and decoding are
// measured.
void Baseline(benchmark::State& state, const AacCase& c) {
    const std::vector<int16_t> pcm = Interleaved(c, PlanarBlocks(c));
    BareAac bare;
    if (!bare.Open(c)) {
        state.SkipWithError("fdk-aac refused the parameters");
        return;
    }
    const int block = kChannels * c.frame;
    int64_t decoded = 0;
    for (auto _ : state)
        for (int b = 0; b < Blocks(c); ++b)
            decoded += bare.Run(pcm.data() + static_cast<size_t>(b) * block, block);
    // decoded is summed over all iterations; kAvgIterations divides it by the iteration count,
    // giving samples per channel decoded in one run, the same measure as the Pipeline counter.
    state.counters["decoded"] =
        benchmark::Counter(static_cast<double>(decoded), benchmark::Counter::kAvgIterations);
}

// Stands for the RTP sender and the receiving side: every coded frame goes straight into the
// decoder pipeline.
struct LoopbackSink : CodedFrameSink {
    // Must point at the pipeline's decoder before encoding starts, as HandOff calls it on every
    // frame.
    MainDecoder* decoder = nullptr;
    std::vector<int32_t> out = std::vector<int32_t>(kMaxDecodedSamples);
    int64_t decoded = 0;
    void HandOff(const uint8_t* bytes, size_t count, size_t, int) override {
        // Each frame is decoded synchronously inside the encoder's hand-off, and the returned
        // sample count accumulates for the counter.
        decoded += decoder->Decode(bytes, static_cast<long>(count), out.data(), out.size());
    }
};

void Pipeline(benchmark::State& state, const AacCase& c) {
    const std::vector<int32_t> planar = PlanarBlocks(c);
    // The protocol value both sides are opened with; the table rows carry the library parameters
    // that go with this plain RTP kind.
    constexpr int kRtp = 32;
    MainDecoder decoder;
    DecoderConfig dc;
    dc.type = c.type;
    dc.channels = kChannels;
    dc.sampleRate = kRate;
    dc.outputRate = kRate;
    dc.protocol = kRtp;
    LoopbackSink sink;
    sink.decoder = &decoder;
    MainEncoder encoder;
    // The decoder is opened first with the same type, channels and rate; the encoder then gets the
    // sink, so every EncoderConvert call drives decoding too.
    if (!decoder.DecoderInit(dc, nullptr, 0) ||
        !encoder.EncoderInit(sink, c.type, kRate, c.bitrateIndex, true, c.frame, kRtp)) {
        state.SkipWithError("the pipeline did not open");
        return;
    }
    const int block = kChannels * c.frame;
    // Same block loop as Baseline, but on planar 32-bit blocks of kChannels * frame values.
    for (auto _ : state)
        for (int b = 0; b < Blocks(c); ++b)
            encoder.EncoderConvert(planar.data() + static_cast<size_t>(b) * block, block);
    state.counters["decoded"] =
        benchmark::Counter(static_cast<double>(sink.decoded), benchmark::Counter::kAvgIterations);
}

// Runs during static initialisation, before the benchmark main starts, and registers
// Group/Baseline and Group/Pipeline for each row; c refers to an element of the static kCases
// array.
[[maybe_unused]] const bool kRegistered = [] {
    for (const AacCase& c : kCases) {
        const std::string group = c.group;
        benchmark::RegisterBenchmark((group + "/Baseline").c_str(), Baseline, c)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((group + "/Pipeline").c_str(), Pipeline, c)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
