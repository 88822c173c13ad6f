// Random payloads into the Opus, MP2 and FLAC decoders. The first byte picks the decoder and
// its settings; the rest is cut into payloads, each led by one length byte. Decoders must never
// write past the capacity they are given nor report more than fits.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "codecs/flac_codec.h"
#include "codecs/mp2_codec.h"
#include "codecs/opus_codec.h"

namespace {

using namespace tavo::codecs;

constexpr int32_t kGuard = 0x7E57C0DE;
constexpr size_t kGuardCount = 64;

std::unique_ptr<Decoder> MakeDecoder(int which) {
    switch (which) {
        case 0:
            return std::make_unique<OpusDecoderAdapter>();
        case 1:
        case 2:
            return std::make_unique<Mp2Decoder>();
        default:
            return std::make_unique<FlacDecoder>();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const uint8_t setup = data[0];
    const int which = setup & 3;
    DecoderConfig config;
    config.type = which == 0 ? kOpusAudio : which == 3 ? kFlac : kMp2;
    config.channels = (setup & 4) ? 2 : 1;
    static constexpr int kRates[4] = {48000, 44100, 16000, 24000};
    config.sampleRate = kRates[(setup >> 3) & 3];
    config.outputRate = kRates[(setup >> 5) & 3];
    config.protocol = 32;
    // MP2 with the stream's bit rate set, or derived from the header.
    config.mp2Bitrate = which == 1 ? Mp2Bitrate((setup >> 4) & 15, config.sampleRate) : 0;

    std::unique_ptr<Decoder> decoder = MakeDecoder(which);
    const bool firstGiven = (setup & 0x80) != 0;
    decoder->Open(config, firstGiven ? data + 1 : nullptr, firstGiven ? size - 1 : 0);

    // Capacities vary so that the limit itself gets exercised.
    const size_t capacity = (setup & 0x40) ? 1000 : kMaxDecodedSamples;
    std::vector<int32_t> out(capacity + kGuardCount, kGuard);
    size_t pos = 1;
    while (pos < size) {
        const size_t length = std::min<size_t>(data[pos] * 8 + 1, size - pos - 1);
        ++pos;
        if (length == 0)
            break;
        // A copy of exactly the payload, so reading past it shows up under the sanitizers.
        std::vector<uint8_t> payload(data + pos, data + pos + length);
        pos += length;
        const int n = decoder->Decode(payload.data(), payload.size(), out.data(), capacity);
        const int channels = decoder->Channels();
        if (n < 0 || channels < 1 || channels > 2 ||
            static_cast<size_t>(n) * static_cast<size_t>(channels) > capacity)
            std::abort();
        for (size_t i = capacity; i < out.size(); ++i)
            if (out[i] != kGuard)
                std::abort();
    }
    decoder->Close();
    return 0;
}
