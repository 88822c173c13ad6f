#include "codecs/mp2_frame_decoder.h"

#include <mad.h>

#include <algorithm>
#include <cstring>

namespace tavo::codecs {
namespace {

// libmad's Layer II reader takes as many bits as the frame's allocation asks for, whatever
// the frame's real length: a corrupt allocation must still read inside our buffer. 12
// granules × 32 subbands × 2 channels × 3 samples × 16 bits plus side information stays below.
constexpr size_t kOverreadBytes = 8192;

int32_t MadTo32(mad_fixed_t s) {
    s += static_cast<mad_fixed_t>(1) << (MAD_F_FRACBITS - 16);
    s = std::clamp<mad_fixed_t>(s, -MAD_F_ONE, MAD_F_ONE - 1);
    return static_cast<int32_t>(s >> (MAD_F_FRACBITS + 1 - 16)) * 65536;
}

}  // namespace

struct Mp2FrameDecoder::State {
    mad_stream stream;
    mad_frame frame;
    mad_synth synth;
    size_t dirty = 0;  // bytes of scratch written by the last frame
    // The frame being decoded and zeros behind it.
    uint8_t scratch[kMaxFrameBytes + kOverreadBytes] = {};
};

Mp2FrameDecoder::Mp2FrameDecoder() : state_(std::make_unique<State>()) {
    mad_stream_init(&state_->stream);
    mad_frame_init(&state_->frame);
    mad_synth_init(&state_->synth);
}

Mp2FrameDecoder::~Mp2FrameDecoder() {
    mad_synth_finish(&state_->synth);
    mad_frame_finish(&state_->frame);
    mad_stream_finish(&state_->stream);
}

void Mp2FrameDecoder::Reset() {
    State& s = *state_;
    mad_synth_finish(&s.synth);
    mad_frame_finish(&s.frame);
    mad_stream_finish(&s.stream);
    mad_stream_init(&s.stream);
    mad_frame_init(&s.frame);
    mad_synth_init(&s.synth);
}

int Mp2FrameDecoder::Decode(const uint8_t* frame, size_t bytes, const Mp2Header& h, int bitrate) {
    State& s = *state_;
    const size_t headerBytes = h.crc ? 6 : 4;
    if (!h.valid || !frame || bytes <= headerBytes || bytes > kMaxFrameBytes) {
        s.stream.error = MAD_ERROR_LOSTSYNC;
        return s.stream.error;
    }
    std::memcpy(s.scratch, frame, bytes);
    if (s.dirty > bytes)
        std::memset(s.scratch + bytes, 0, s.dirty - bytes);
    s.dirty = bytes;

    // The stream holds exactly this frame; the bit reader starts behind its header (and CRC),
    // and the header, taken by the caller, stands as already decoded.
    mad_stream_buffer(&s.stream, s.scratch, static_cast<unsigned long>(bytes));
    s.stream.next_frame = s.scratch + bytes;
    mad_bit_init(&s.stream.ptr, s.scratch + headerBytes);
    s.stream.error = MAD_ERROR_NONE;

    mad_header& m = s.frame.header;
    mad_header_init(&m);
    m.layer = MAD_LAYER_II;
    m.mode = static_cast<mad_mode>(3 - h.modeBits);
    m.mode_extension = h.modeExtension;
    m.emphasis = static_cast<mad_emphasis>(h.emphasis);
    m.bitrate = static_cast<unsigned long>(std::max(bitrate, 0));
    m.samplerate = static_cast<unsigned int>(h.sampleRate);
    m.flags = MAD_FLAG_INCOMPLETE;
    if (h.lsf)
        m.flags |= MAD_FLAG_LSF_EXT;
    if (h.padding)
        m.flags |= MAD_FLAG_PADDING;
    if (h.copyright)
        m.flags |= MAD_FLAG_COPYRIGHT;
    if (h.original)
        m.flags |= MAD_FLAG_ORIGINAL;
    if (h.privateBit)
        m.private_bits |= MAD_PRIVATE_HEADER;
    if (h.crc) {
        m.flags |= MAD_FLAG_PROTECTION;
        mad_bitptr covered;
        mad_bit_init(&covered, s.scratch + 2);
        m.crc_check = static_cast<unsigned short>(mad_bit_crc(covered, 16, 0xffff));
        m.crc_target = static_cast<unsigned short>((s.scratch[4] << 8) | s.scratch[5]);
    }
    if (mad_frame_decode(&s.frame, &s.stream) == -1)
        return s.stream.error == MAD_ERROR_NONE ? MAD_ERROR_LOSTSYNC : s.stream.error;
    return 0;
}

void Mp2FrameDecoder::Mute() {
    mad_frame_mute(&state_->frame);
}

void Mp2FrameDecoder::Synthesise(int channels, int32_t* out) {
    State& s = *state_;
    const size_t perFrame = static_cast<size_t>(kMp2FrameSamples) * channels;
    mad_synth_frame(&s.synth, &s.frame);
    const mad_pcm& pcm = s.synth.pcm;
    const int length = std::min<int>(pcm.length, kMp2FrameSamples);
    const int right = pcm.channels == 2 ? 1 : 0;
    for (int i = 0; i < length; ++i) {
        if (channels == 2) {
            out[2 * i] = MadTo32(pcm.samples[0][i]);
            out[2 * i + 1] = MadTo32(pcm.samples[right][i]);
        } else {
            out[i] = MadTo32(pcm.samples[0][i]);
        }
    }
    std::fill(out + static_cast<size_t>(length) * channels, out + perFrame, 0);
}

bool Mp2FrameDecoder::Recoverable(int error) {
    return MAD_RECOVERABLE(error);
}

bool Mp2FrameDecoder::BadCrc(int error) {
    return error == MAD_ERROR_BADCRC;
}

}  // namespace tavo::codecs
