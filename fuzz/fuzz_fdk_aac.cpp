// Random payloads into the AAC-LC/LD/ELD decoder. The first byte picks the type, the framing
// (raw access units with AU headers on a SIP kind, or LOAS/ADTS on plain RTP), the channels,
// the output capacity and whether a first payload is given at open; the rest is cut into
// payloads, each led by one length byte (0 stands for a lost packet). The decoder must never
// write past the capacity it is given nor report more than fits.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "codecs/fdk_aac_adapter.h"
#include "core/log.h"

namespace {

using namespace tavo::codecs;

constexpr int32_t kGuard = 0x7E57C0DE;
constexpr size_t kGuardCount = 64;

// A real AudioSpecificConfig for each type and channel count, made once by the encoder.
const std::string& ConfigText(int type, int channels) {
    static std::string texts[3][2];
    std::string& text = texts[type - kFdkAacLc][channels - 1];
    if (text.empty()) {
        FdkAacEncoderAdapter encoder;
        EncoderConfig c;
        c.type = type;
        c.networkRate = 48000;
        c.channels = channels;
        c.bitrateIndex = channels == 2 ? 10 : 6;
        c.frameSize = type == kFdkAacLc ? 1024 : 480;
        c.protocol = 34;
        if (encoder.Open(c))
            text = encoder.ConfigText();
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    tavo::LogConfig::SetLevel(0);
    const uint8_t setup = data[0];
    DecoderConfig config;
    config.type = kFdkAacLc + (setup & 3) % 3;
    const bool sip = (setup & 4) != 0;
    config.protocol = sip ? 34 : 32;
    config.channels = (setup & 8) ? 2 : 1;
    config.sampleRate = 48000;
    if (sip)
        config.aacConfigText = (setup & 0x10) ? ConfigText(config.type, config.channels) : "";

    FdkAacDecoderAdapter decoder;
    const bool firstGiven = (setup & 0x80) != 0;
    if (!decoder.Open(config, firstGiven ? data + 1 : nullptr, firstGiven ? size - 1 : 0))
        return 0;

    const size_t capacity = (setup & 0x40) ? 700 : kMaxDecodedSamples;
    std::vector<int32_t> out(capacity + kGuardCount, kGuard);
    size_t pos = 1;
    while (pos < size) {
        const size_t length = std::min<size_t>(data[pos] * 4, size - pos - 1);
        ++pos;
        // A copy of exactly the payload, so reading past it shows up under the sanitizers.
        std::vector<uint8_t> payload(data + pos, data + pos + length);
        pos += length;
        const int n =
            decoder.Decode(length ? payload.data() : nullptr, length, out.data(), capacity);
        const int channels = decoder.Channels();
        if (n < 0 || channels < 1 || channels > 2 ||
            static_cast<size_t>(n) * static_cast<size_t>(channels) > capacity)
            std::abort();
        for (size_t i = capacity; i < out.size(); ++i)
            if (out[i] != kGuard)
                std::abort();
        if (decoder.DetectedType() != -1 &&
            (decoder.DetectedType() < kFdkAacLc || decoder.DetectedType() > kFdkAacEld))
            std::abort();
    }
    decoder.Close();
    return 0;
}
