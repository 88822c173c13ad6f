// Random payloads through the main-path AAC decoder of types 2-5. Input: byte 0 the type
// (2 + value % 4), byte 1 the kind (bit 0: SIP or plain RTP), channels (bit 1) and rate
// (bit 2: 44100 or 48000); then payloads, each a 2-byte little-endian length (0 = a lost
// packet, which conceals) and its bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/aac_he_adapter.h"
#include "codecs/adapter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tavo::codecs;
    if (size < 2)
        return 0;
    DecoderConfig config;
    config.type = kAacLc + data[0] % 4;
    config.protocol = (data[1] & 1) ? 34 : 32;
    config.channels = (data[1] & 2) ? 2 : 1;
    config.sampleRate = (data[1] & 4) ? 44100 : 48000;
    data += 2;
    size -= 2;

    static std::vector<int32_t> out(kMaxDecodedSamples);
    auto decoder = CreateAacHeDecoder(config.type);
    if (!decoder || !decoder->Open(config, nullptr, 0))
        __builtin_trap();
    for (int packets = 0; size >= 2 && packets < 64; ++packets) {
        size_t n = data[0] | (data[1] << 8);
        data += 2;
        size -= 2;
        n = n > size ? size : n;
        // Exactly sized copy, so that a read past the payload is caught.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[n ? n : 1]);
        if (n)
            std::memcpy(copy.get(), data, n);
        data += n;
        size -= n;
        // A small capacity now and then: the decoder must respect it.
        const size_t capacity = (packets % 5 == 4) ? 1000 : out.size();
        const int frames = decoder->Decode(n ? copy.get() : nullptr, n, out.data(), capacity);
        const int channels = decoder->Channels();
        if (frames < 0 || channels < 1 || channels > 2 ||
            static_cast<size_t>(frames) * channels > capacity)
            __builtin_trap();
    }
    decoder->Close();
    return 0;
}
