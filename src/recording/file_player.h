#pragma once
// The file player: validates a WAV or MP2 file against the running audio format, reads it one
// engine buffer at a time through its play segments (the take's range without its cuts),
// converts it to the engine's 32-bit samples at the output rate and stream channel count, and
// plays it into the outgoing stream and out of the output device, mixed with the live input by
// the fade mode. Every buffer is allocated at construction; playing allocates nothing.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "audio/engine_interfaces.h"
#include "codecs/mp2_frame_decoder.h"
#include "codecs/output_rate_converter.h"
#include "recording/fade_tables.h"
#include "recording/fifo_ring.h"
#include "recording/mp2_check.h"
#include "recording/project_file.h"

namespace tavo::recording {

enum AudioType { kAudioWav = 0, kAudioWavLocal = 1, kAudioMp2 = 2 };

// Fade modes of a play over live input.
enum FadeMode { kFadeFileAlone = 0, kFadeInputIn = 2, kFadeCross = 4 };
// The fade mode of a FadeType setting.
int FadeModeForType(int fadeType);

struct PlayerFormat {
    int streamChannels = 2;
    int outputRate = 48000;
    int WAVEDATABUFFERSIZE = 9216;
    int fadeMode = kFadeFileAlone;
    int fadeInBuffers = 0;
    int fadeOutBuffers = 0;
    Mp2Stream mp2;
    int codedBytesPerBuffer = 0;
    int mp2FrameBytes = 0;
    int mp2FramesPerBuffer = 1;
};

// A stretch of the file that plays, in frames [begin, end).
using PlaySegment = std::pair<int64_t, int64_t>;
// The segments of a play range: begin to the first cut, between cuts, after the last cut.
std::vector<PlaySegment> SegmentsOf(const PlayRange& range);

class FilePlayer : public audio::FilePlayout {
  public:
    // Largest engine buffer the player fills (one 64 KiB record).
    static constexpr int kMaxBufferSamples = 16384;

    FilePlayer();
    ~FilePlayer() override;
    FilePlayer(const FilePlayer&) = delete;
    FilePlayer& operator=(const FilePlayer&) = delete;

    // 0 WAV, 1 WAV for local play, 2 MP2 frames; a change closes the open file.
    void SetAudioType(int type);
    int audioType() const { return type_; }
    // The running format; read by Open and StartPlay.
    void SetFormat(const PlayerFormat& format);
    const PlayerFormat& format() const { return format_; }

    // Validates the file: its length in frames (WAV) or buffers (MP2), or 0 after showing why.
    int64_t Open(const std::string& path);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    // The whole file plays (the default after Open), or the segments of a range.
    void PlayWhole();
    void SetSegments(std::vector<PlaySegment> segments);
    // Seeks to a frame of the play (counted through the segments), resets the converter.
    void StartPlay(int64_t frame);
    // Fills one engine buffer: WAVEDATABUFFERSIZE bytes of 32-bit samples at the stream
    // channel count; the part past the end of the file is cleared. Returns the samples.
    int GetBuffer(int32_t* block);
    bool EndOfFile() const { return eof_; }

    // Play switch: local play mode on (the capture drives the player) or off.
    void SetPlaying(bool on);
    bool playing() const { return playing_; }

    // audio::FilePlayout: InDoFilePlay, once per capture buffer while playing.
    bool LocalPlayMode() const override { return playing_; }
    int FillRecord(int32_t* block, int capacityBytes, const int16_t* captured,
                   int capturedCount) override;

    // Where a played block goes besides the output: the record writer while streaming or
    // saving, the level display, and the end-of-file notice.
    audio::StreamWriter* recordWriter = nullptr;
    std::function<bool()> streamingOrSaving;
    std::function<void(const int32_t* block, int count, int channels)> onLevels;
    std::function<void()> onEnd;

    int64_t lengthFrames() const { return totalFrames_; }
    int fileRate() const { return fileRate_; }
    int fileChannels() const { return fileChannels_; }
    int fileBits() const { return fileBits_; }
    bool rateDiffers() const { return rateDiffers_; }
    int64_t position() const { return pos_; }
    // Frames (buffers for MP2) of the play through its segments: played so far, and in all.
    int64_t PlayedFrames() const;
    int64_t PlayFrames() const;

  private:
    int64_t OpenWav(uint64_t size);
    int64_t OpenMp2(uint64_t size);
    // Reads frames through the segments and converts them to 32-bit samples at the file's
    // channel count; returns the frames obtained (fewer at the end of the play).
    int ReadFrames(int32_t* dst, int frames);
    int GetWavBuffer(int32_t* block, int outFrames);
    int GetMp2Buffer(int32_t* block, int outFrames);
    void AdaptChannels(const int32_t* in, int frames, int32_t* out) const;
    void EndPlay();

    int type_ = kAudioWav;
    PlayerFormat format_;
    FadeTables fades_;
    int fd_ = -1;
    bool eof_ = true;
    bool playing_ = false;
    int step_ = 0;

    int fileRate_ = 0;
    int fileBits_ = 16;
    int fileChannels_ = 2;
    int bytesPerFrame_ = 4;
    uint64_t dataStart_ = 0;
    uint64_t dataBytes_ = 0;
    int64_t totalFrames_ = 0;
    bool rateDiffers_ = false;

    std::vector<PlaySegment> segments_;
    size_t segment_ = 0;
    int64_t pos_ = 0;
    int64_t segmentEnd_ = 0;

    codecs::OutputRateConverter converter_;
    std::unique_ptr<uint8_t[]> raw_;    // bytes as read
    std::unique_ptr<int32_t[]> carry_;  // file channels, file rate
    int carryFrames_ = 0;
    std::unique_ptr<int32_t[]> frames_;  // file channels, output rate
    std::unique_ptr<int32_t[]> input_;   // live input at the stream channel count
    codecs::Mp2FrameDecoder mp2_;
    uint64_t mp2Pos_ = 0;
};

// The ring position of the instant delayMinutes before nowFileTime (UTC, 100 ns since 1601),
// interpolated between the cues that bracket it and aligned down to 4 bytes. False while the
// ring holds less than the delay.
bool DelayedPlayPosition(const FifoRing& ring, int delayMinutes, uint64_t nowFileTime,
                         uint64_t* position);

}  // namespace tavo::recording
