#pragma once
// The payload dispatch: the playout reads the received stream through this object. It takes
// the next packet from the reorder store, detects the format of a new stream, sets up the
// main decoder, decodes, converts to the output rate and maps the channels; on a listening
// side it makes this side answer in a format the caller can take.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "codecs/coder_rates.h"
#include "codecs/main_decoder.h"
#include "core/station_kind.h"
#include "net/packet_source.h"
#include "net/received_stream.h"

namespace tavo::net {

// The receive selection of a SIP call (set by the SIP agent before media flows).
struct ReceiveSelection {
    int payloadType = -1;
    int clockRate = 0;
    int channels = 1;
    std::string encodingName;
    std::string constantDuration;
    std::string config;
    std::string bitrate;
};

// This side's format, for following the caller.
struct OwnFormat {
    int codec = 0;                 // iEncoder
    int bitrateKbps = 0;           // from this codec's bit-rate table at BitrateIndex
    int channels = 1;              // iChannels
    int stationCodec = 0;          // Codec of the applied station
    bool followMark = false;       // the applied station follows the input (Codec 254)
    int selectedStationCodec = 0;  // own codec of the selected station
};

// What the dispatch asks of the rest of the codec (called on the playout's thread).
class StreamHooks {
  public:
    virtual ~StreamHooks() = default;
    // Resets the wave output device after a long run of missing packets.
    virtual void ResetOutputDevice() = 0;
    // The "Interpolated packets" counter of the status list.
    virtual void AddInterpolated(int count) = 0;
    // The time of the last input (for the time-outs).
    virtual void NoteInput() = 0;
    // Refresh of the incoming rows and the status line after a (re)detection.
    virtual void FormatDetected() = 0;
    // Post 0x8002: this side switches to the received format (or back to its station's).
    virtual void SwitchFormat(bool backToStation) = 0;
    virtual OwnFormat CurrentFormat() const = 0;
    // AV RTP: open the video SDP file with the desktop's handler.
    virtual void OpenVideoSdp() = 0;
    // The "Wrong incoming codec" text notice.
    virtual void ShowTextNotice(const std::string& text) = 0;
};

struct StreamConfig {
    int protocol = Stored(StationKind::Rtp);
    int outputRate = 48000;
    int outputChannels = 2;
};

class NetInputStream {
  public:
    NetInputStream(codecs::MainDecoder& decoder, ReceivedStream& stream, ReceivedFormat& format,
                   StreamHooks& hooks);
    ~NetInputStream();

    void SetConfig(const StreamConfig& config) { config_ = config; }
    void SetSource(PacketSource* source) { source_ = source; }
    void SetReceiveSelection(const ReceiveSelection& selection) { selection_ = selection; }

    // Start: read counter 0, learning, not timed out. Stop: releases the decoder.
    void Start();
    void Stop();

    // Decoded PCM of one packet at the output channel count into dest (at most capacityBytes);
    // returns the bytes written, 0 when nothing was decoded.
    int Read(int32_t* dest, int capacityBytes);

    // Flags (read by the receive thread and the monitoring without a lock).
    bool learning() const { return learning_.load(); }
    void SetLearning(bool on) { learning_.store(on); }
    bool timedOut() const { return timedOut_.load(); }
    void SetTimedOut(bool on) { timedOut_.store(on); }
    bool formatCheckFailed() const { return formatCheckFailed_.load(); }
    void SetFormatCheckFailed(bool on) { formatCheckFailed_.store(on); }
    int readCounter() const { return readCounter_; }
    int missingRun() const { return missingRun_; }

    // Format detection on one payload (exposed for tests and the fuzz target). Returns true
    // when a codec was found.
    bool DetectFormat(const uint8_t* payload, int length);
    // Follow caller format (after every (re)detection).
    void FollowCallerFormat();

  private:
    int SamplesPerNetworkFrame() const;
    void TakeStreamProperties(int frames);
    // The last format extension of this stream when the last packet carried none.
    bool RememberedRateCode(uint8_t& code, int& words) const;
    // Detection parts: the MPEG family of payload type 14/97, the header byte of payload
    // type 22, the format extension and the receive selection of a SIP call.
    bool DetectMpeg(const uint8_t b[4]);
    void DetectPt22(uint8_t m);
    void SetUpFromSelection(const uint8_t* payload, int length);
    void InitOpusDuringDetection(const uint8_t* payload, int length, int channels);
    // Copies byte 4 of the last "TA" extension (the rate code) when there was one; words
    // gets its length in 32-bit words.
    bool TaRateCode(uint8_t& code, int& words) const;
    // The static payload type check of a packet against the received codec.
    bool FitsReceivedCodec(const uint8_t* payload, int length) const;
    void InitDecoder(const uint8_t* payload, int length);
    // The MPA selection's payloads may still start with the four-byte MPEG audio header.
    const uint8_t* StripMpaHeader(const uint8_t* payload, int& length) const;
    void SetReceived(int codec, int rate, int channels);

    codecs::MainDecoder& decoder_;
    ReceivedStream& stream_;
    ReceivedFormat& format_;
    StreamHooks& hooks_;
    PacketSource* source_ = nullptr;
    StreamConfig config_;
    ReceiveSelection selection_;
    codecs::CoderRates rates_;

    int readCounter_ = -1;
    int missingRun_ = 0;
    bool aacMeasured_ = false;
    bool aacFollowed_ = false;
    std::atomic<bool> formatCheckFailed_{false};
    std::atomic<bool> learning_{false};
    std::atomic<bool> timedOut_{false};
    int opusInitialisedDuringDetection_ = 0;
    int mp2FrameBytes_ = 0;  // MPA selection: frame length in bytes
    bool mpaFromSelection_ = false;
    int mp2Bitrate_ = 0;                 // bit/s, for the MP2 frame length
    int frameSamples_ = 0;               // samples per channel of the last decode that produced any
    std::unique_ptr<uint8_t[]> packet_;  // one slot's payload
    std::unique_ptr<int32_t[]> decoded_;  // one decode at the stream's rate
};

}  // namespace tavo::net
