// Feeds arbitrary payloads to the main decoder of every type, through loss concealment and the
// output-rate conversion. Input: byte 0 the type, byte 1 the kind (bit 0: RTP or SIP), channels
// (bit 1) and output rate (bits 2-3), byte 2 the MP2 bit-rate index; then payloads, each a
// 2-byte little-endian length (0 = a lost packet) and its bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/adapter.h"
#include "codecs/codec_table.h"
#include "codecs/main_decoder.h"

namespace {

constexpr int kOutputRates[4] = {48000, 44100, 96000, 8000};

// Exactly sized copy, so that a read past the payload is caught.
std::unique_ptr<uint8_t[]> Copy(const uint8_t* data, size_t size) {
    std::unique_ptr<uint8_t[]> p(new uint8_t[size ? size : 1]);
    if (size)
        std::memcpy(p.get(), data, size);
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tavo::codecs;
    if (size < 3)
        return 0;
    DecoderConfig config;
    config.type = data[0] % kEncoderTypeCount;
    config.protocol = (data[1] & 1) ? 32 : 34;
    config.channels = (data[1] & 2) ? 2 : 1;
    config.outputRate = kOutputRates[(data[1] >> 2) & 3];
    config.mp2Bitrate = Mp2TableBitrate(data[2] % 14, 48000);
    data += 3;
    size -= 3;

    // Payloads: 2-byte length then bytes; the first one also opens the decoder.
    std::vector<std::pair<const uint8_t*, size_t>> payloads;
    while (size >= 2 && payloads.size() < 64) {
        size_t n = data[0] | (data[1] << 8);
        data += 2;
        size -= 2;
        n = n > size ? size : n;
        payloads.emplace_back(data, n);
        data += n;
        size -= n;
    }

    static MainDecoder* decoder = new MainDecoder();  // like the one the application owns
    static std::vector<int32_t> decoded(kMaxDecodedSamples), out(kMaxDecodedSamples);
    {
        auto first = payloads.empty() ? nullptr : Copy(payloads[0].first, payloads[0].second);
        decoder->DecoderInit(config, first.get(), payloads.empty() ? 0 : payloads[0].second);
    }
    decoder->SetOutputTarget(config.outputRate);
    const int outChannels = 2;
    for (const auto& [bytes, n] : payloads) {
        auto copy = Copy(bytes, n);
        const int frames = decoder->Decode(n ? copy.get() : nullptr, static_cast<long>(n),
                                           decoded.data(), decoded.size());
        if (frames < 0 || static_cast<size_t>(frames) * decoder->decodedChannels() > decoded.size())
            __builtin_trap();
        const int made = decoder->ConvertToOutput(
            decoded.data(), frames, decoder->decodedChannels(), decoder->decodedRate(), out.data(),
            static_cast<int>(out.size() / outChannels), outChannels);
        if (made < 0 || static_cast<size_t>(made) * outChannels > out.size())
            __builtin_trap();
    }
    return 0;
}
