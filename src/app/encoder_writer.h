#pragma once
// The encoder pipeline behind the capture: the recorder's writers feed every processed capture
// block through the stream-writer feed into the main encoder, whose coded frames the hand-off
// passes to the RTP sender (and, later, the streaming source) and to the recorder.
#include "audio/engine_interfaces.h"
#include "codecs/audio_sizes.h"
#include "codecs/main_encoder.h"

namespace tavo {

struct EncoderWriterConfig {
    int encoderType = 0;
    int bitrateIndex = 0;
    int channels = 1;
    int protocol = 32;
    bool connected = false;
};

class EncoderStreamWriter {
  public:
    EncoderStreamWriter() : feed_(encoder_) {}

    void SetRtpOutput(codecs::RtpOutput* rtp) { handOff_.SetOutputs(nullptr, rtp, nullptr); }
    void SetOutputs(codecs::StreamingOutput* streaming, codecs::RtpOutput* rtp) {
        handOff_.SetOutputs(streaming, rtp, nullptr);
    }
    // Opens the coder and sizes the feed for the next capture start.
    void Configure(const EncoderWriterConfig& config, const codecs::AudioSizes& sizes);
    // Whether coded frames go to the link (the connect step's result).
    void SetConnected(bool connected) { handOff_.SetConnected(connected); }

    const codecs::MainEncoder& encoder() const { return encoder_; }
    codecs::StreamWriterFeed& feed() { return feed_; }
    codecs::MainHandOff& handOff() { return handOff_; }

  private:
    codecs::MainEncoder encoder_;
    codecs::StreamWriterFeed feed_;
    codecs::MainHandOff handOff_;
};

}  // namespace tavo
