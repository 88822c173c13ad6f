/*
 * FLAC encoding and decoding through libFLAC's stream callbacks. The encoder's Open sets up a
 * 24-bit stream and starts it. The header that libFLAC writes during start-up has no sink yet, so
 * EncoderWrite keeps it, and the first Encode replays it before any audio. Encode splits a planar
 * block into blocks of frameSize and feeds them to libFLAC, whose write callback passes the coded
 * bytes straight to the sink. The decoder keeps received payloads in a ring and joins them into
 * one read buffer on each Decode. It then decodes one frame from the start of that buffer into the
 * caller's array, and empties the ring only when samples came out.
 */
#include "codecs/flac_codec.h"

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/log.h"

namespace tavo::codecs {
namespace {

// Room for the stream header written during initialisation ("fLaC", STREAMINFO, the vendor
// comment); anything beyond is not kept.
constexpr size_t kHeaderBytes = 8192;
// The most header writes that are kept; later ones are dropped even if bytes remain in the buffer.
constexpr int kHeaderChunks = 16;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Encoder

struct FlacEncoder::Impl {
    FLAC__StreamEncoder* encoder = nullptr;
    int channels = 1;
    int frameSize = 1152;
    CodedFrameSink* sink = nullptr;  // set while Encode runs
    int samplesPerChannel = 0;       // of the running Encode call
    std::vector<FLAC__int32> left;
    std::vector<FLAC__int32> right;
    // The stream header, kept until there is a sink to take it.
    std::vector<uint8_t> header;
    size_t headerFill = 0;
    // The size of each kept write, so HandOverHeader hands the header over in the same pieces it
    // was written in.
    size_t headerChunks[kHeaderChunks] = {};
    int headerChunkCount = 0;

    void HandOverHeader();
};

namespace {

// Called by libFLAC for every write. While Encode runs it forwards the bytes at once, split by the
// sink into pieces of at most kFlacMaxChunk, with the call's samples per channel. Otherwise it
// keeps them only if both a chunk slot and buffer room remain. It always reports OK, so libFLAC
// never aborts over a dropped write.
FLAC__StreamEncoderWriteStatus EncoderWrite(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                            size_t bytes, uint32_t, uint32_t, void* data) {
    auto& impl = *static_cast<FlacEncoder::Impl*>(data);
    if (impl.sink) {
        impl.sink->HandOff(buffer, bytes, kFlacMaxChunk, impl.samplesPerChannel);
    } else if (impl.headerChunkCount < kHeaderChunks &&
               bytes <= impl.header.size() - impl.headerFill) {
        std::memcpy(impl.header.data() + impl.headerFill, buffer, bytes);
        impl.headerFill += bytes;
        impl.headerChunks[impl.headerChunkCount++] = bytes;
    }
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

}  // namespace

// Needs sink set. Each kept write goes out in order as its own hand-off with a duration of 0,
// because the header carries no audio.
void FlacEncoder::Impl::HandOverHeader() {
    size_t offset = 0;
    for (int i = 0; i < headerChunkCount; ++i) {
        sink->HandOff(header.data() + offset, headerChunks[i], kFlacMaxChunk, 0);
        offset += headerChunks[i];
    }
    headerChunkCount = 0;
    headerFill = 0;
}

FlacEncoder::FlacEncoder() : impl_(std::make_unique<Impl>()) {}

FlacEncoder::~FlacEncoder() {
    Close();
}

bool FlacEncoder::Open(const EncoderConfig& config) {
    Close();
    Impl& m = *impl_;
    // Any channel count other than 2 codes mono.
    m.channels = config.channels == 2 ? 2 : 1;
    m.frameSize = config.frameSize > 0 ? config.frameSize : 1152;
    m.encoder = FLAC__stream_encoder_new();
    if (!m.encoder) {
        Log("ERROR: allocating TAVOFLAC encoder");
        return false;
    }
    Log("FLAC got encoder");
    // The && chain stops at the first setter that fails. All of these must come before
    // init_stream, which fixes the parameters.
    const bool ok =
        FLAC__stream_encoder_set_verify(m.encoder, true) &&
        FLAC__stream_encoder_set_channels(m.encoder, static_cast<uint32_t>(m.channels)) &&
        FLAC__stream_encoder_set_bits_per_sample(m.encoder, 24) &&
        FLAC__stream_encoder_set_sample_rate(m.encoder,
                                             static_cast<uint32_t>(config.networkRate)) &&
        FLAC__stream_encoder_set_blocksize(m.encoder, static_cast<uint32_t>(m.frameSize));
    if (!ok) {
        FLAC__stream_encoder_delete(m.encoder);
        m.encoder = nullptr;
        Log("ERROR FLAC: setting parameters");
        return false;
    }
    Log("FLAC set parameters");
    m.left.assign(m.frameSize, 0);
    m.right.assign(m.frameSize, 0);
    // Cleared before init_stream, because init_stream writes the header through EncoderWrite while
    // sink is still null.
    m.header.assign(kHeaderBytes, 0);
    m.headerFill = 0;
    m.headerChunkCount = 0;
    m.sink = nullptr;
    const FLAC__StreamEncoderInitStatus status =
        FLAC__stream_encoder_init_stream(m.encoder, EncoderWrite, nullptr, nullptr, nullptr, &m);
    if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
        Log("not inited stream, res:%d", static_cast<int>(status));
    Log("FLAC inited stream");
    if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        // An encoder that did not start codes nothing until the next Open.
        FLAC__stream_encoder_delete(m.encoder);
        m.encoder = nullptr;
        return false;
    }
    return true;
}

void FlacEncoder::Encode(const int32_t* block, int count, CodedFrameSink& sink) {
    Impl& m = *impl_;
    if (!m.encoder || !block || count <= 0)
        return;
    // The block is planar: all left samples, then all right. For example, count 2304 in stereo
    // gives 1152 per channel, with right starting at block + 1152.
    const int perChannel = count / m.channels;
    m.sink = &sink;
    m.samplesPerChannel = perChannel;
    // The header must reach the sink before any frame, so the receiver sees the stream marker
    // first.
    if (m.headerChunkCount > 0)
        m.HandOverHeader();
    const int32_t* left = block;
    const int32_t* right = block + perChannel;
    const FLAC__int32* channels[2] = {m.left.data(), m.right.data()};
    // A tail shorter than frameSize is coded as it is. For example, 2000 samples per channel with
    // a frameSize of 1152 go in as 1152, then 848.
    for (int start = 0; start < perChannel; start += m.frameSize) {
        const int n = std::min(m.frameSize, perChannel - start);
        // Turns 32-bit-scaled input into the 24-bit samples the encoder was set for; 0x12345600
        // becomes 0x123456.
        for (int i = 0; i < n; ++i) m.left[i] = left[start + i] >> 8;
        if (m.channels == 2)
            for (int i = 0; i < n; ++i) m.right[i] = right[start + i] >> 8;
        // Any frame libFLAC finishes here reaches the sink through EncoderWrite, because sink is
        // set for the whole loop.
        FLAC__stream_encoder_process(m.encoder, channels, static_cast<uint32_t>(n));
    }
    m.sink = nullptr;
}

void FlacEncoder::Close() {
    Impl& m = *impl_;
    if (m.encoder) {
        // The last partial block has nobody to go to; finish only releases the stream.
        m.sink = nullptr;
        m.headerChunkCount = kHeaderChunks;  // nothing more is kept either
        FLAC__stream_encoder_finish(m.encoder);
        FLAC__stream_encoder_delete(m.encoder);
    }
    m.encoder = nullptr;
    // A reopened encoder starts with an empty header, ready for the new init_stream.
    m.headerChunkCount = 0;
    m.headerFill = 0;
}

// ---------------------------------------------------------------------------------------------
// Decoder

struct FlacDecoder::Impl {
    FLAC__StreamDecoder* decoder = nullptr;
    int channels = 1;
    int sampleRate = 48000;
    // The ring of received payloads not used yet: `count` slots from `oldest`.
    uint8_t slots[kFlacSlots][kFlacSlotBytes];
    size_t slotSize[kFlacSlots] = {};
    int oldest = 0;
    int count = 0;
    // What the decoder reads: the waiting payloads one after the other.
    uint8_t read[kFlacSlots * kFlacSlotBytes];
    size_t readSize = 0;
    size_t readPos = 0;
    // Where the write callback puts samples during Decode.
    int32_t* out = nullptr;
    size_t capacity = 0;
    int produced = 0;  // samples per channel
};

namespace {

FLAC__StreamDecoderReadStatus DecoderRead(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                          size_t* bytes, void* data) {
    auto& m = *static_cast<FlacDecoder::Impl*>(data);
    // Serves only the joined payloads. When they run out, it reports end of stream, so a frame
    // that is not complete ends the decode call instead of waiting for more input.
    const size_t n = std::min(*bytes, m.readSize - m.readPos);
    *bytes = n;
    if (n == 0)
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    std::memcpy(buffer, m.read + m.readPos, n);
    m.readPos += n;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus DecoderWrite(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                            const FLAC__int32* const buffer[], void* data) {
    auto& m = *static_cast<FlacDecoder::Impl*>(data);
    const int channels = m.channels;
    const int frameChannels = static_cast<int>(frame->header.channels);
    const uint32_t bits = frame->header.bits_per_sample;
    // Writes outside Decode, when out is null, and frames with impossible headers are skipped.
    if (!m.out || frameChannels < 1 || bits < 1 || bits > 32)
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    // Moves samples to the top of a 32-bit word: 24-bit samples shift by 8 and 16-bit ones by 16.
    // The cast to unsigned keeps negative values well defined under the shift.
    const int shift = 32 - static_cast<int>(bits);
    // Counts frames per channel. A capacity of 2304 in stereo gives 1152, and samples beyond that
    // are dropped.
    const size_t room = m.capacity / channels - static_cast<size_t>(m.produced);
    const size_t n = std::min<size_t>(frame->header.blocksize, room);
    int32_t* dst = m.out + static_cast<size_t>(m.produced) * channels;
    for (size_t i = 0; i < n; ++i) {
        for (int c = 0; c < channels; ++c) {
            // A mono frame fills both output channels with its only channel. Frame channels beyond
            // the output count are ignored.
            const FLAC__int32 v = buffer[std::min(c, frameChannels - 1)][i];
            dst[i * channels + c] = static_cast<int32_t>(static_cast<uint32_t>(v) << shift);
        }
    }
    m.produced += static_cast<int>(n);
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void DecoderError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {
    // Lost sync and bad frames are normal while the ring holds the middle of a frame.
}

}  // namespace

FlacDecoder::FlacDecoder() : impl_(std::make_unique<Impl>()) {}

FlacDecoder::~FlacDecoder() {
    Close();
}

// The first payload is not used, and the sample rate comes from the config rather than from the
// stream.
bool FlacDecoder::Open(const DecoderConfig& config, const uint8_t*, size_t) {
    Close();
    Impl& m = *impl_;
    m.channels = config.channels == 2 ? 2 : 1;
    m.sampleRate = config.sampleRate;
    m.oldest = 0;
    m.count = 0;
    Log("init flac decoder");
    m.decoder = FLAC__stream_decoder_new();
    if (!m.decoder) {
        Log("ERROR FLAC: allocating decoder\n");
        return false;
    }
    const FLAC__StreamDecoderInitStatus status =
        FLAC__stream_decoder_init_stream(m.decoder, DecoderRead, nullptr, nullptr, nullptr, nullptr,
                                         DecoderWrite, nullptr, DecoderError, &m);
    if (status != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        Log("ERROR FLAC: initializing decoder: %s\n", FLAC__StreamDecoderInitStatusString[status]);
        FLAC__stream_decoder_delete(m.decoder);
        m.decoder = nullptr;
        return false;
    }
    return true;
}

int FlacDecoder::Decode(const uint8_t* payload, size_t size, int32_t* out, size_t capacity) {
    Impl& m = *impl_;
    if (!m.decoder || !payload || size == 0 || !out)
        return 0;
    // With 8 payloads waiting, a ninth pushes out the oldest, so the newest always has a slot.
    if (m.count == kFlacSlots) {  // full: the oldest payload gives way
        m.oldest = (m.oldest + 1) % kFlacSlots;
        --m.count;
    }
    const int slot = (m.oldest + m.count) % kFlacSlots;
    m.slotSize[slot] = std::min(size, kFlacSlotBytes);
    std::memcpy(m.slots[slot], payload, m.slotSize[slot]);
    ++m.count;

    // Rebuilt from the oldest payload on every call, so a frame spread over several payloads
    // decodes once its last piece has arrived.
    m.readSize = 0;
    for (int i = 0; i < m.count; ++i) {
        const int s = (m.oldest + i) % kFlacSlots;
        std::memcpy(m.read + m.readSize, m.slots[s], m.slotSize[s]);
        m.readSize += m.slotSize[s];
    }
    m.readPos = 0;
    m.out = out;
    m.capacity = capacity;
    m.produced = 0;

    // Forget what an earlier attempt left in the decoder: reading starts again at the oldest
    // waiting payload.
    FLAC__stream_decoder_flush(m.decoder);
    // libFLAC decodes at most one metadata block or one audio frame per call.
    FLAC__stream_decoder_process_single(m.decoder);
    // Once a frame comes out, every waiting payload is dropped, including any bytes after that
    // frame.
    if (m.produced > 0) {
        m.oldest = (m.oldest + m.count) % kFlacSlots;
        m.count = 0;
    } else {
        // The first call may have used up only metadata, so a second try is made unless the input
        // ran out or the decoder aborted.
        const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(m.decoder);
        if (state != FLAC__STREAM_DECODER_END_OF_STREAM && state != FLAC__STREAM_DECODER_ABORTED)
            FLAC__stream_decoder_process_single(m.decoder);
    }
    // Cleared so that writes outside Decode leave the caller's array alone.
    m.out = nullptr;
    return m.produced;
}

int FlacDecoder::Channels() const {
    return impl_->channels;
}
int FlacDecoder::SampleRate() const {
    return impl_->sampleRate;
}
int FlacDecoder::PendingPayloads() const {
    return impl_->count;
}

void FlacDecoder::Close() {
    Impl& m = *impl_;
    if (m.decoder) {
        FLAC__stream_decoder_finish(m.decoder);
        FLAC__stream_decoder_delete(m.decoder);
    }
    m.decoder = nullptr;
    // A closed decoder reports no pending payloads, and a reopened one starts with an empty ring.
    m.count = 0;
}

}  // namespace tavo::codecs
