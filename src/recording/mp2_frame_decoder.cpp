/*
 * Keeps libmad's stream, frame and synth state behind one pointer and decodes one MP2 frame per
 * call into interleaved 32-bit samples, always reporting 1152 frames.
 */
#include "recording/mp2_frame_decoder.h"

#include <mad.h>

#include <algorithm>

namespace tavo::recording {
namespace {

constexpr int kFrameSamples = 1152;

int32_t MadTo32(mad_fixed_t s) {
    // Adds half a 16-bit step to round, clamps to libmad's full scale, then keeps 16 bits and
    // moves them into the upper half of an int32.
    s += static_cast<mad_fixed_t>(1) << (MAD_F_FRACBITS - 16);
    s = std::clamp<mad_fixed_t>(s, -MAD_F_ONE, MAD_F_ONE - 1);
    return static_cast<int32_t>(s >> (MAD_F_FRACBITS + 1 - 16)) * 65536;
}

}  // namespace

struct Mp2FrameDecoder::State {
    mad_stream stream;
    mad_frame frame;
    mad_synth synth;
};

Mp2FrameDecoder::Mp2FrameDecoder() : state_(new State) {
    mad_stream_init(&state_->stream);
    mad_frame_init(&state_->frame);
    mad_synth_init(&state_->synth);
}

Mp2FrameDecoder::~Mp2FrameDecoder() {
    mad_synth_finish(&state_->synth);
    mad_frame_finish(&state_->frame);
    mad_stream_finish(&state_->stream);
}

int Mp2FrameDecoder::Decode(const uint8_t* frame, size_t bytes, int channels, int32_t* out) {
    State& s = *state_;
    const size_t perFrame = static_cast<size_t>(kFrameSamples) * channels;
    // The length includes the guard bytes so libmad may read past the frame's end.
    mad_stream_buffer(&s.stream, frame, static_cast<unsigned long>(bytes + kGuardBytes));
    if (mad_frame_decode(&s.frame, &s.stream) != 0 || s.frame.header.layer != MAD_LAYER_II) {
        std::fill(out, out + perFrame, 0);
        return kFrameSamples;
    }
    mad_synth_frame(&s.synth, &s.frame);
    const mad_pcm& pcm = s.synth.pcm;
    const int length = std::min<int>(pcm.length, kFrameSamples);
    // A mono frame feeds both output channels from channel 0.
    const int right = pcm.channels == 2 ? 1 : 0;
    for (int i = 0; i < length; ++i) {
        if (channels == 2) {
            out[2 * i] = MadTo32(pcm.samples[0][i]);
            out[2 * i + 1] = MadTo32(pcm.samples[right][i]);
        } else {
            out[i] = MadTo32(pcm.samples[0][i]);
        }
    }
    // Frames past the synthesized length are zeroed so out always holds 1152 frames.
    std::fill(out + static_cast<size_t>(length) * channels, out + perFrame, 0);
    return kFrameSamples;
}

}  // namespace tavo::recording
