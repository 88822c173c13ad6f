#pragma once
// MPEG transport streams carrying one audio programme, for links whose transport moves TS bytes
// (SRT): a muxer that turns the codec's coded frames into 188-byte packets, and a demuxer that
// takes TS bytes in any chunking and gives back the first audio programme's frames in the forms
// the codec's decoders take. Neither touches a file or a socket.
//
// Byte forms of one frame (the same going into TsMuxer::Write and coming out of TsDemuxer):
//   AacAdts  one ADTS frame, header included (7 bytes, 9 with CRC): what the AAC-LC and AAC-HE
//            encoders hand off on the non-SIP kinds, and what their ADTS decoders take. Neither
//            an RTP leading byte nor an AU header section. (AAC-LD/ELD have no ADTS form and are
//            not carried.)
//   Mp2      one MPEG-1/2 Layer II frame with its 4-byte header.
//   Opus     one Opus packet as libopus codes it, without the leading bit-rate byte of the
//            RTP kinds. (The TS control header of each access unit is added and removed here.)
//   S302m    linear PCM as the L16/L24 encoders hand it off: big-endian, interleaved (L, R),
//            2 bytes a sample when bitsPerSample is 16, 3 bytes when 24 — the payload the
//            L16/L24 decoders take. On the wire it is SMPTE 302M at 48 kHz, always an even
//            number of channels: mono goes out as two equal channels. Coming in, 20-bit 302M is
//            given as 24-bit, and of more than two channels the first pair only.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace tavo::ts {

enum class TsAudio { AacAdts, Mp2, Opus, S302m };

// "AAC", "MP2", "Opus", "SMPTE 302M", for notices and logs.
const char* TsAudioName(TsAudio audio);

// Bytes of one transport-stream packet, and of one SRT message (seven packets).
constexpr size_t kTsPacketBytes = 188;
constexpr size_t kTsMessageBytes = 7 * kTsPacketBytes;

struct TsMuxConfig {
    TsAudio audio = TsAudio::Mp2;
    int sampleRate = 48000;    // of the coded audio; S302m: 48000 only
    int channels = 2;          // 1 or 2 (Opus, AAC: as the encoder codes them)
    int bitsPerSample = 16;    // S302m: 16 (L16) or 24 (L24); ignored otherwise
    std::string serviceName;   // the station's Description (SDT service name)
    std::string providerName;  // SDT provider name
};

class TsMuxer {
  public:
    // A muxer ready for Write, or null with *error set (unsupported rate, channels, bits).
    static std::unique_ptr<TsMuxer> Create(const TsMuxConfig& config, std::string* error);
    virtual ~TsMuxer() = default;

    // One coded frame (forms above); ptsSamples: its first sample's time in samples at the
    // configured rate, rising. False (and nothing written) for a frame the format refuses: empty,
    // too large, a wrong size of PCM, or a time that goes backwards.
    virtual bool Write(std::span<const uint8_t> frame, int64_t ptsSamples) = 0;
    // The TS bytes made so far and not consumed: whole 188-byte packets. Send them in
    // kTsMessageBytes pieces; a shorter remainder may wait for the next Write.
    virtual std::span<const uint8_t> Pending() const = 0;
    // Drops the first `bytes` of Pending (at most its size).
    virtual void Consume(size_t bytes) = 0;
    // The last problem Write met, for the log.
    virtual const std::string& Error() const = 0;
};

struct TsFrame {
    TsAudio audio = TsAudio::Mp2;
    int sampleRate = 48000;         // AAC, MP2: from the frame header; Opus, S302m: 48000
    int channels = 2;               // AAC, MP2: from the frame header; Opus: from the descriptor
    int bitsPerSample = 0;          // S302m: 16 or 24; 0 otherwise
    std::span<const uint8_t> data;  // valid only during the callback
    // From the PES time stamp (unwrapped), in samples at sampleRate. The sender's muxer may
    // add a constant delay: steps between frames are what counts.
    int64_t ptsSamples = 0;
};

class TsDemuxer {
  public:
    // onFrame gets every frame of the first audio programme, in order, on the thread that
    // calls Feed.
    explicit TsDemuxer(std::function<void(const TsFrame&)> onFrame);
    ~TsDemuxer();
    TsDemuxer(const TsDemuxer&) = delete;
    TsDemuxer& operator=(const TsDemuxer&) = delete;

    // TS bytes as they arrive, in any chunking. False when these bytes held something the
    // demuxer had to drop (lost sync, a damaged section or PES, an audio stream of a kind it
    // does not decode): Error() says what. It resynchronises and goes on with what follows.
    bool Feed(std::span<const uint8_t> bytes);
    // The last problem met; empty while none was.
    const std::string& Error() const;
    // The audio kind of the stream being delivered, once a programme map named one.
    bool HasAudio() const;
    TsAudio Audio() const;
    // Forgets the stream (a new connection).
    void Reset();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tavo::ts
