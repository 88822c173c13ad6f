/*
 * Opens the encoder for a capture start and sizes the feed that passes capture blocks into it.
 */
#include "app/encoder_writer.h"

namespace tavo {

void EncoderStreamWriter::Configure(const EncoderWriterConfig& config,
                                    const codecs::AudioSizes& sizes) {
    const bool stereo = config.channels == 2;
    handOff_.SetProtocol(config.protocol);
    handOff_.SetConnected(config.connected);
    encoder_.EncoderInit(handOff_, config.encoderType, sizes.networkRate, config.bitrateIndex,
                         stereo, sizes.Convert_WSIZE, config.protocol);
    // Only 44100 Hz capture for a 48000 Hz network stream is resampled; 48000 in and out passes
    // unchanged.
    const bool resample = sizes.inputRate == 44100 && sizes.networkRate == 48000;
    feed_.Start(resample, sizes.inputRate, sizes.Convert_WSIZE, stereo ? 2 : 1,
                sizes.WAVEDATABUFFERSIZE / 4);
}

}  // namespace tavo
