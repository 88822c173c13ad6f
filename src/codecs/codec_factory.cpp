#include "codecs/codec_factory.h"

#include <type_traits>

#include "codecs/aac_he_adapter.h"
#include "codecs/fdk_aac_adapter.h"
#include "codecs/flac_codec.h"
#include "codecs/g711.h"
#include "codecs/g722.h"
#include "codecs/mp2_codec.h"
#include "codecs/opus_codec.h"
#include "codecs/pcm.h"
#include "codecs/ulcc_adapter.h"

namespace tavo::codecs {
namespace {

// How a type makes its encoder and its decoder; a null maker means the type has none.
struct AdapterPair {
    std::unique_ptr<Encoder> (*encoder)(int type) = nullptr;
    std::unique_ptr<Decoder> (*decoder)(int type) = nullptr;
};

// An adapter class that serves several types takes the type in its constructor.
template <class Adapter, class Base>
std::unique_ptr<Base> Make(int type) {
    if constexpr (std::is_constructible_v<Adapter, int>)
        return std::make_unique<Adapter>(type);
    else
        return std::make_unique<Adapter>();
}

template <class E, class D>
constexpr AdapterPair Pair() {
    return {Make<E, Encoder>, Make<D, Decoder>};
}

// The one place a type's adapters are chosen. Types 1 and 15 take the MP2 coding path without
// an initialised core, and 6, 13 and 14 have no coder: none of them gets an encoder, so they
// produce nothing. Types 0 and 1 decode MP2; the main decoder sends 13-15 and unknown types
// down the MP2 path with the MP2 decoder it already has.
AdapterPair AdaptersOf(int type) {
    switch (type) {
        case kMp2:
            return Pair<Mp2Encoder, Mp2Decoder>();
        case kAacLdOld:
            return {nullptr, Make<Mp2Decoder, Decoder>};
        case kAacLc:
        case kAacHe:
        case kAacHeV2:
        case kHqSbr:
            return {CreateAacHeEncoder, CreateAacHeDecoder};
        case kG711A:
        case kG711U:
            return Pair<G711Encoder, G711Decoder>();
        case kG722:
            return Pair<G722Encoder, G722Decoder>();
        case kL16:
        case kL24:
            return Pair<PcmEncoder, PcmDecoder>();
        case kUlcc:
        case kUlcc24:
        case kUlccSpch:
            return Pair<UlccEncoder, UlccDecoder>();
        case kFlac:
            return Pair<FlacEncoder, FlacDecoder>();
        case kOpusLowDelay:
        case kOpusVoice:
        case kOpusAudio:
            return Pair<OpusEncoderAdapter, OpusDecoderAdapter>();
        case kFdkAacLc:
        case kFdkAacLd:
        case kFdkAacEld:
            return {CreateFdkAacEncoder, CreateFdkAacDecoder};
        default:
            return {};
    }
}

}  // namespace

std::unique_ptr<Encoder> CreateEncoder(int type) {
    const AdapterPair pair = AdaptersOf(type);
    return pair.encoder ? pair.encoder(type) : nullptr;
}

std::unique_ptr<Decoder> CreateDecoder(int type) {
    const AdapterPair pair = AdaptersOf(type);
    return pair.decoder ? pair.decoder(type) : nullptr;
}

}  // namespace tavo::codecs
