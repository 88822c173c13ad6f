#pragma once
// The contract between the codec pipelines and the codec adapters: every encoder hands its
// coded frames to a CodedFrameSink, every decoder turns one payload into 32-bit samples.
#include <cstddef>
#include <cstdint>
#include <string>

#include "codecs/codec_table.h"
#include "core/station_kind.h"

namespace tavo::codecs {

// The station kinds (core/station_kind.h) decide the payload's framing: on the RTP-like kinds
// the payloads of the ULCC family, L24 and Opus carry one leading byte that is not codec data;
// on the SIP kinds an AAC access unit has an AU header section in front.

// The RFC 3640 AU header section the AAC senders put in front of one access unit on SIP kinds:
// 16 bits of AU headers, then one header with the 13-bit size and index 0.
constexpr size_t kAuHeaderSectionBytes = 4;
inline void WriteAuHeaderSection(uint8_t* p, size_t auSize) {
    p[0] = 0x00;
    p[1] = 0x10;
    p[2] = static_cast<uint8_t>(auSize >> 5);
    p[3] = static_cast<uint8_t>((auSize << 3) & 0xFF);
}

// The coded-frame hand-off: the RTP sender, the streaming source and the recorder implement it.
class CodedFrameSink {
public:
    virtual ~CodedFrameSink() = default;
    // bytes: the coded data; maxChunk: the largest piece one RTP packet may carry (the sender
    // splits longer data); samplesPerChannel: the audio the bytes stand for (RTP timestamps).
    virtual void HandOff(const uint8_t* bytes, size_t count, size_t maxChunk,
                         int samplesPerChannel) = 0;
};

struct EncoderConfig {
    int type = kMp2;
    int networkRate = 48000;  // rate of the samples given to Encode
    int bitrateIndex = 0;
    int bitrate = 0;          // bit/s, from the codec table
    int channels = 1;
    int frameSize = 1152;     // Convert_WSIZE: samples per channel in one codec frame
    int protocol = Stored(StationKind::Rtp);  // station kind (RTP-like kinds add a leading byte)
};

class Encoder {
public:
    virtual ~Encoder() = default;
    // Allocates everything the encoder needs; false when the codec could not be opened (the
    // type then produces no output until the next Open).
    virtual bool Open(const EncoderConfig& config) = 0;
    // block: 32-bit samples, 16-bit audio in the upper half. count: samples over all channels.
    // Stereo blocks are planar: count / 2 left samples, then count / 2 right samples.
    // Allocates nothing; calls sink.HandOff for what it coded (possibly not at all, when a
    // block codec keeps samples for the next call).
    virtual void Encode(const int32_t* block, int count, CodedFrameSink& sink) = 0;
    virtual void Close() = 0;
    // The AudioSpecificConfig of an AAC encoder as upper-case hexadecimal (for the SDP), empty
    // for other coders.
    virtual std::string ConfigText() const { return {}; }
};

struct DecoderConfig {
    int type = kMp2;
    int channels = 1;         // channels of the incoming stream
    int sampleRate = 48000;   // rate of the incoming stream
    int outputRate = 48000;   // rate of the output device
    int protocol = Stored(StationKind::Rtp);
    int mp2Bitrate = 0;       // MP2 bit rate last set by SetCoderBitRate
    // AudioSpecificConfig as hexadecimal text (the far end's SDP "config="), for the AAC
    // decoders of types 22-24 on SIP kinds (raw access units); empty otherwise.
    std::string aacConfigText;
};

// Largest decode result the pipeline accepts, in samples over all channels.
constexpr size_t kMaxDecodedSamples = 2 * 32768;

class Decoder {
public:
    virtual ~Decoder() = default;
    // firstPayload may be null (nothing received yet); the leading RTP-kind byte is already
    // removed when one is given.
    virtual bool Open(const DecoderConfig& config, const uint8_t* firstPayload, size_t size) = 0;
    // Decodes one payload (leading RTP-kind byte already removed) into out, interleaved 32-bit
    // samples, never more than capacity samples over all channels. Returns samples per
    // channel; 0 when nothing could be decoded. Allocates nothing; never reads past size.
    virtual int Decode(const uint8_t* payload, size_t size, int32_t* out, size_t capacity) = 0;
    // Channels and rate of what Decode writes (G.711 gives 8000, G.722 16000, ULCC-Spch 9600).
    virtual int Channels() const = 0;
    virtual int SampleRate() const = 0;
    virtual void Close() = 0;
    // What a decoder learnt from the stream itself (AAC): the type it turned out to be (-1:
    // unchanged) and the measured bit rate in kbit/s (0: not measured yet).
    virtual int DetectedType() const { return -1; }
    virtual int MeasuredBitrateKbps() const { return 0; }
};

}  // namespace tavo::codecs
