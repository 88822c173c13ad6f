#pragma once
// One call of the fdk-aac encoder on 16-bit interleaved samples, shared by the FDK encoder and
// the AAC-HE engine (both drive the same library the same way).
#include <fdk-aac/aacenc_lib.h>

#include <cstdint>

namespace tavo::codecs {

// False on an error other than the end-of-stream answer; outBytes and consumed (samples over
// all channels) tell what the call did.
inline bool FdkEncodeCall(HANDLE_AACENCODER handle, const int16_t* pcm, int count, uint8_t* out,
                          int outCapacity, int& outBytes, int& consumed) {
    void* inPtr = const_cast<int16_t*>(pcm);
    INT inId = IN_AUDIO_DATA;
    INT inSize = count * static_cast<INT>(sizeof(int16_t));
    INT inElSize = sizeof(int16_t);
    AACENC_BufDesc inDesc{};
    inDesc.numBufs = 1;
    inDesc.bufs = &inPtr;
    inDesc.bufferIdentifiers = &inId;
    inDesc.bufSizes = &inSize;
    inDesc.bufElSizes = &inElSize;

    void* outPtr = out;
    INT outId = OUT_BITSTREAM_DATA;
    INT outSize = outCapacity;
    INT outElSize = 1;
    AACENC_BufDesc outDesc{};
    outDesc.numBufs = 1;
    outDesc.bufs = &outPtr;
    outDesc.bufferIdentifiers = &outId;
    outDesc.bufSizes = &outSize;
    outDesc.bufElSizes = &outElSize;

    AACENC_InArgs inArgs{};
    inArgs.numInSamples = count;
    AACENC_OutArgs outArgs{};
    const AACENC_ERROR err = aacEncEncode(handle, &inDesc, &outDesc, &inArgs, &outArgs);
    outBytes = outArgs.numOutBytes;
    consumed = outArgs.numInSamples;
    return err == AACENC_OK || err == AACENC_ENCODE_EOF;
}

}  // namespace tavo::codecs
