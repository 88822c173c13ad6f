#include "codecs/codec_factory.h"

#if __has_include("codecs/g711.h")
#include "codecs/g711.h"
#define TAVO_HAVE_G711 1
#endif
#if __has_include("codecs/g722.h")
#include "codecs/g722.h"
#define TAVO_HAVE_G722 1
#endif
#if __has_include("codecs/pcm.h")
#include "codecs/pcm.h"
#define TAVO_HAVE_PCM 1
#endif
#if __has_include("codecs/ulcc_adapter.h")
#include "codecs/ulcc_adapter.h"
#define TAVO_HAVE_ULCC 1
#endif
#if __has_include("codecs/opus_codec.h")
#include "codecs/opus_codec.h"
#define TAVO_HAVE_OPUS 1
#endif
#if __has_include("codecs/mp2_codec.h")
#include "codecs/mp2_codec.h"
#define TAVO_HAVE_MP2 1
#endif
#if __has_include("codecs/flac_codec.h")
#include "codecs/flac_codec.h"
#define TAVO_HAVE_FLAC 1
#endif

#include "codecs/aac_he_adapter.h"
#include "codecs/fdk_aac_adapter.h"

namespace tavo::codecs {

// Types 1 and 15 take the MP2 coding path without an initialised core, and 6, 13 and 14 have
// no coder: all of them produce nothing.
std::unique_ptr<Encoder> CreateEncoder(int type) {
    switch (type) {
        case kAacLc:
        case kAacHe:
        case kAacHeV2:
        case kHqSbr:
            return CreateAacHeEncoder(type);
        case kFdkAacLc:
        case kFdkAacLd:
        case kFdkAacEld:
            return CreateFdkAacEncoder(type);
#ifdef TAVO_HAVE_MP2
        case kMp2:
            return std::make_unique<Mp2Encoder>();
#endif
#ifdef TAVO_HAVE_G711
        case kG711A:
        case kG711U:
            return std::make_unique<G711Encoder>(type);
#endif
#ifdef TAVO_HAVE_G722
        case kG722:
            return std::make_unique<G722Encoder>();
#endif
#ifdef TAVO_HAVE_PCM
        case kL16:
        case kL24:
            return std::make_unique<PcmEncoder>(type);
#endif
#ifdef TAVO_HAVE_ULCC
        case kUlcc:
        case kUlcc24:
        case kUlccSpch:
            return std::make_unique<UlccEncoder>(type);
#endif
#ifdef TAVO_HAVE_FLAC
        case kFlac:
            return std::make_unique<FlacEncoder>();
#endif
#ifdef TAVO_HAVE_OPUS
        case kOpusLowDelay:
        case kOpusVoice:
        case kOpusAudio:
            return std::make_unique<OpusEncoderAdapter>();
#endif
        default:
            return nullptr;
    }
}

// Types 0 and 1 decode MP2; the main decoder also sends 13-15 and unknown types down the MP2
// path with the MP2 decoder it already has.
std::unique_ptr<Decoder> CreateDecoder(int type) {
    switch (type) {
        case kAacLc:
        case kAacHe:
        case kAacHeV2:
        case kHqSbr:
            return CreateAacHeDecoder(type);
        case kFdkAacLc:
        case kFdkAacLd:
        case kFdkAacEld:
            return CreateFdkAacDecoder(type);
#ifdef TAVO_HAVE_MP2
        case kMp2:
        case kAacLdOld:
            return std::make_unique<Mp2Decoder>();
#endif
#ifdef TAVO_HAVE_G711
        case kG711A:
        case kG711U:
            return std::make_unique<G711Decoder>(type);
#endif
#ifdef TAVO_HAVE_G722
        case kG722:
            return std::make_unique<G722Decoder>();
#endif
#ifdef TAVO_HAVE_PCM
        case kL16:
        case kL24:
            return std::make_unique<PcmDecoder>(type);
#endif
#ifdef TAVO_HAVE_ULCC
        case kUlcc:
        case kUlcc24:
        case kUlccSpch:
            return std::make_unique<UlccDecoder>(type);
#endif
#ifdef TAVO_HAVE_FLAC
        case kFlac:
            return std::make_unique<FlacDecoder>();
#endif
#ifdef TAVO_HAVE_OPUS
        case kOpusLowDelay:
        case kOpusVoice:
        case kOpusAudio:
            return std::make_unique<OpusDecoderAdapter>();
#endif
        default:
            return nullptr;
    }
}

}  // namespace tavo::codecs
