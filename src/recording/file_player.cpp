/*
 * Plays a WAV file, or an MPEG audio (MP2) file that is raw or inside a RIFF wrapper, into
 * fixed-size buffers of left-justified 32-bit samples at the stream's channel count. Open parses
 * the file, selects one segment covering all of it and calls StartPlay; SetSegments (after Open)
 * and StartPlay choose the frames to play, and ReadFrames walks them, skipping the cut gaps.
 * GetBuffer resamples WAV audio through converter_ when its rate differs from the output rate,
 * decodes MP2 frame by frame, adapts the channels and pads the tail with zeros. FillRecord is the
 * per-buffer entry: it mixes in the live input with a fade, hands the block to the record writer
 * and the level callback, and ends play at the end of the file. DelayedPlayPosition maps a delay
 * in minutes onto a byte position in a FifoRing by interpolating between its cues.
 */
#include "recording/file_player.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "codecs/mp2_codec.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/read_at.h"
#include "recording/wav_format.h"

namespace tavo::recording {
namespace {

// Input frames one buffer may need: the largest buffer, mono, from 96 kHz to 44.1 kHz, with
// the converter's margin.
constexpr int kMaxInputFrames = 40000;
// Room for kMaxInputFrames frames of the widest WAV frame the player reads, 6 bytes (24-bit
// stereo); raw_ also holds one MPEG frame of at most kMaxMp2Frame bytes.
constexpr size_t kRawBytes = static_cast<size_t>(kMaxInputFrames) * 6;
constexpr int kMaxMp2Frame = 4096;

// Every positioned read of the player goes through here; callers treat false as the end of the
// data or as an unreadable file.
bool ReadAt(int fd, uint64_t offset, void* out, size_t len) {
    return platform::ReadFullyAt(fd, offset, out, len);
}

// Little-endian 32-bit value, as RIFF chunk sizes are stored; bytes 10 00 00 00 give 16.
uint32_t Le32(const uint8_t* b) {
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// A chunk passed over on the way to "data", its id made printable.
void LogChunk(const char id[4], uint32_t size) {
    // Zero-filled, so text[4] stays the terminator.
    char text[5] = {};
    for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<unsigned char>(id[i]);
        // Bytes outside printable ASCII show as '?', so a damaged chunk id cannot put control
        // characters into the log.
        text[i] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    Log("Id=%s,bytecount=%X", text, size);
}

// The only file rates OpenWav accepts; the converter then bridges any of them to the output rate.
bool KnownRate(int rate) {
    return rate == 44100 || rate == 48000 || rate == 88200 || rate == 96000;
}

}  // namespace

// Maps a fade type to the mode FillRecord uses: types 2 and 3 fade the live input in, 4
// crossfades, and every other value plays the file without the input.
int FadeModeForType(int fadeType) {
    switch (fadeType) {
        case 2:
        case 3:
            return kFadeInputIn;
        case 4:
            return kFadeCross;
        default:
            return kFadeFileAlone;
    }
}

// Turns a range with cuts into the spans to play, skipping each cut; cuts are taken in the order
// given, and the walk stops at the first cut that starts at or past range.end. Example: begin 0,
// end 100, cuts 10–20, 15–30 and 50–60 give 0–10, 30–50 and 60–100; the overlapping second cut
// only moves position from 20 to 30, because of the max.
std::vector<PlaySegment> SegmentsOf(const PlayRange& range) {
    std::vector<PlaySegment> out;
    // A range of length zero or less plays nothing, whatever its begin and end.
    if (range.length <= 0)
        return out;
    int64_t position = range.begin;
    for (const Cut& c : range.cuts) {
        if (c.start >= range.end)
            break;
        if (c.start > position)
            out.emplace_back(position, c.start);
        position = std::max(position, c.end);
    }
    if (position < range.end)
        out.emplace_back(position, range.end);
    return out;
}

// raw_ holds undecoded file bytes, carry_ the stereo input frames kept for the resampler across
// buffers, frames_ the converted or decoded output before channel adaptation, and input_ the live
// capture that FillRecord mixes in.
FilePlayer::FilePlayer()
    : raw_(new uint8_t[kRawBytes]),
      carry_(new int32_t[static_cast<size_t>(kMaxInputFrames) * 2]),
      frames_(new int32_t[static_cast<size_t>(kMaxBufferSamples) * 2]),
      input_(new int32_t[static_cast<size_t>(kMaxBufferSamples) * 2]) {
    segments_.reserve(64);
}

FilePlayer::~FilePlayer() {
    Close();
}

void FilePlayer::SetAudioType(int type) {
    if (type == type_)
        return;
    // The open file was parsed for the old type (WAV layout or MPEG frames), so it is closed;
    // GetBuffer then returns silence until the next Open.
    Close();
    type_ = type;
    if (type_ == kAudioMp2)
        Log("SetAudioType MP2UDP");
}

void FilePlayer::SetFormat(const PlayerFormat& format) {
    format_ = format;
    // The size is in bytes of 32-bit samples: at least 8 bytes, and at most kMaxBufferSamples
    // samples, so one buffer fits the arrays allocated in the constructor.
    format_.WAVEDATABUFFERSIZE = std::clamp(format_.WAVEDATABUFFERSIZE, 8, kMaxBufferSamples * 4);
    // Any value other than 2 becomes mono.
    format_.streamChannels = format_.streamChannels == 2 ? 2 : 1;
}

void FilePlayer::Close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    // eof_ is set along with the closed descriptor, so ReadFrames and the buffer getters stop
    // reading.
    eof_ = true;
}

// Returns the playable length, in WAV frames or MP2 buffers, or 0 on any failure; in that case an
// error has been shown and no file is left open. On success the whole file is selected and play
// starts at frame 0, so segments set before this call are replaced.
int64_t FilePlayer::Open(const std::string& path) {
    Close();
    totalFrames_ = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // A missing, unreadable, non-regular or zero-length file all report "Empty file".
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
        if (fd >= 0)
            ::close(fd);
        ShowError("Empty file");
        return 0;
    }
    fd_ = fd;
    const auto size = static_cast<uint64_t>(st.st_size);
    const int64_t length = type_ == kAudioMp2 ? OpenMp2(size) : OpenWav(size);
    if (length <= 0) {
        Close();
        return 0;
    }
    PlayWhole();
    StartPlay(0);
    return length;
}

// Reads the RIFF layout through WalkWav and keeps only what ReadFrames needs: rate, bit depth,
// channels, frame size and the data span. The checks run in order, so a file with a wrong rate
// reports the rate even when its encoding is also unsupported.
int64_t FilePlayer::OpenWav(uint64_t size) {
    WavLayout layout;
    const int fd = fd_;
    const WavWalk walk = WalkWav(
        [fd](uint64_t offset, void* out, size_t len) { return ReadAt(fd, offset, out, len); }, size,
        &layout, LogChunk);
    if (walk == WavWalk::kMalformed) {
        ShowError("WavOpenFile No Data");
        return 0;
    }
    const WavFormat& f = layout.format;
    if (!KnownRate(f.sampleRate)) {
        ShowError(Format("Wrong sample-rate.\nThis file is at %d Hz.", f.sampleRate));
        return 0;
    }
    if (walk == WavWalk::kUnsupported) {
        // 8-bit, float, 32-bit and other encodings; more than two channels.
        ShowError(f.channels < 1 || f.channels > 2 ? "Wrong number of channels"
                                                   : "Only 16 or 24-bits\nsamples allowed.");
        return 0;
    }
    if (layout.dataBytes == 0) {
        ShowError("WavOpenFile No Data");
        return 0;
    }
    fileRate_ = f.sampleRate;
    fileBits_ = f.bits;
    fileChannels_ = f.channels;
    bytesPerFrame_ = f.BlockAlign();
    dataStart_ = layout.dataOffset;
    dataBytes_ = layout.dataBytes;
    Log("File Fs=%d", fileRate_);
    rateDiffers_ = fileRate_ != format_.outputRate;
    converter_.SetRates(format_.outputRate, fileRate_);
    // A trailing partial frame is ignored: 1001 data bytes of 16-bit stereo, at 4-byte frames,
    // give 250 frames.
    totalFrames_ = static_cast<int64_t>(dataBytes_ / static_cast<uint64_t>(bytesPerFrame_));
    Log("File-size=%d samples", static_cast<int>(std::min<int64_t>(totalFrames_, INT32_MAX)));
    return totalFrames_;
}

// Finds the MPEG data, checks its first header against format_.mp2 and returns the length in
// buffers of codedBytesPerBuffer bytes, not in audio frames. The rate and channels come from
// format_.mp2, and the decoded audio is never resampled.
int64_t FilePlayer::OpenMp2(uint64_t size) {
    uint64_t start = 0;
    uint64_t bytes = size;
    uint8_t head[12];
    if (size >= 12 && ReadAt(fd_, 0, head, 12) && std::memcmp(head, "RIFF", 4) == 0) {
        // MPEG data in a RIFF/WAVE file: the chunks before "data" are passed over.
        uint64_t pos = 12;
        bool found = false;
        while (pos + 8 <= size) {
            uint8_t chunk[8];
            if (!ReadAt(fd_, pos, chunk, 8))
                break;
            // An odd-sized chunk is followed by a pad byte, hence the (len & 1) in the step to the
            // next header.
            const uint64_t len = Le32(chunk + 4);
            if (std::memcmp(chunk, "data", 4) == 0) {
                start = pos + 8;
                // A declared size larger than the rest of the file is cut to the bytes actually
                // present.
                bytes = std::min(len, size - start);
                found = true;
                break;
            }
            LogChunk(reinterpret_cast<const char*>(chunk), static_cast<uint32_t>(len));
            pos += 8 + len + (len & 1u);
        }
        if (!found || bytes == 0) {
            ShowError("Empty file");
            return 0;
        }
    }
    uint8_t header[4];
    if (bytes < 4 || !ReadAt(fd_, start, header, 4)) {
        ShowError("Empty file");
        return 0;
    }
    if (const char* message = CheckMp2Header(header, format_.mp2)) {
        ShowError(message);
        return 0;
    }
    if (format_.codedBytesPerBuffer <= 0 || format_.mp2FrameBytes <= 0 ||
        Mp2FrameBytesOf(header) <= 0) {
        ShowError("No mp2 file");
        return 0;
    }
    dataStart_ = start;
    dataBytes_ = bytes;
    fileRate_ = format_.mp2.sampleRate;
    fileChannels_ = format_.mp2.channels;
    rateDiffers_ = false;
    // One buffer is taken off the whole buffers the data holds: 10000 bytes at 4000 bytes per
    // buffer give 2 - 1 = 1, and data shorter than one buffer gives -1, which is clamped to 0
    // below.
    const int64_t buffers =
        static_cast<int64_t>(bytes / static_cast<uint64_t>(format_.codedBytesPerBuffer)) - 1;
    const int64_t frames =
        static_cast<int64_t>(bytes / static_cast<uint64_t>(format_.mp2FrameBytes));
    Log("mp2 file: %lld buffers, %lld frames", static_cast<long long>(buffers),
        static_cast<long long>(frames));
    totalFrames_ = std::max<int64_t>(buffers, 0);
    if (totalFrames_ == 0)
        ShowError("Empty file");  // less than two buffers of frames
    return totalFrames_;
}

void FilePlayer::PlayWhole() {
    segments_.clear();
    segments_.emplace_back(0, totalFrames_);
}

// Call after Open, which sets totalFrames_; each segment is clamped into the file, and an inverted
// one becomes empty.
void FilePlayer::SetSegments(std::vector<PlaySegment> segments) {
    segments_ = std::move(segments);
    for (PlaySegment& s : segments_) {
        s.first = std::clamp<int64_t>(s.first, 0, totalFrames_);
        s.second = std::clamp<int64_t>(s.second, s.first, totalFrames_);
    }
}

// For MP2, pos_ counts the buffers handed out. For WAV, the result is the lengths of the finished
// segments plus how far pos_ is into the current one, clamped to that segment, so cut gaps are
// never counted.
int64_t FilePlayer::PlayedFrames() const {
    if (type_ == kAudioMp2)
        return pos_;
    int64_t played = 0;
    for (size_t i = 0; i < segments_.size() && i < segment_; ++i)
        played += segments_[i].second - segments_[i].first;
    if (segment_ < segments_.size())
        played += std::clamp<int64_t>(pos_ - segments_[segment_].first, 0,
                                      segments_[segment_].second - segments_[segment_].first);
    return played;
}

int64_t FilePlayer::PlayFrames() const {
    if (type_ == kAudioMp2)
        return totalFrames_;
    int64_t total = 0;
    for (const PlaySegment& s : segments_) total += s.second - s.first;
    return total;
}

// frame counts played frames (WAV, cut gaps excluded) or buffers (MP2). The converter and carry
// are reset so that no input from the old position leaks into the new one, and step_ restarts the
// fades.
void FilePlayer::StartPlay(int64_t frame) {
    Log("StartPlay frame=%d", static_cast<int>(std::min<int64_t>(frame, INT32_MAX)));
    converter_.SetRates(format_.outputRate, fileRate_ > 0 ? fileRate_ : format_.outputRate);
    // The output rate may have changed since the file was opened.
    rateDiffers_ = type_ != kAudioMp2 && fileRate_ > 0 && fileRate_ != format_.outputRate;
    carryFrames_ = 0;
    step_ = 0;
    // With no file or no segment, play is at its end at once.
    eof_ = fd_ < 0 || segments_.empty();
    segment_ = 0;
    if (type_ == kAudioMp2) {
        // Each buffer index is codedBytesPerBuffer bytes into the data; a negative frame starts at
        // the beginning.
        mp2Pos_ = dataStart_ + static_cast<uint64_t>(std::max<int64_t>(frame, 0)) *
                                   static_cast<uint64_t>(std::max(format_.codedBytesPerBuffer, 0));
        pos_ = frame;
        segmentEnd_ = totalFrames_;
        return;
    }
    // The frame counts through the segments.
    int64_t left = std::max<int64_t>(frame, 0);
    while (segment_ < segments_.size() &&
           left >= segments_[segment_].second - segments_[segment_].first) {
        left -= segments_[segment_].second - segments_[segment_].first;
        ++segment_;
    }
    // A frame at or past the total play length leaves nothing to play.
    if (segment_ >= segments_.size()) {
        eof_ = true;
        return;
    }
    pos_ = segments_[segment_].first + left;
    segmentEnd_ = segments_[segment_].second;
}

// Fills dst with up to frames frames at the file's channel count, as 32-bit samples with the
// file's bits at the top, and moves to the next segment when one ends. It returns fewer frames
// only at the end of the last segment or on a read error, and both of those set eof_.
int FilePlayer::ReadFrames(int32_t* dst, int frames) {
    int got = 0;
    while (got < frames && !eof_) {
        if (pos_ >= segmentEnd_) {
            LogAt(2, "End SampleTime st %lld pos %lld", static_cast<long long>(segmentEnd_),
                  static_cast<long long>(pos_));
            if (segment_ + 1 >= segments_.size()) {
                eof_ = true;
                break;
            }
            ++segment_;
            pos_ = segments_[segment_].first;
            segmentEnd_ = std::min(segments_[segment_].second, totalFrames_);
            continue;
        }
        // A single read never crosses a segment end.
        const int n = static_cast<int>(std::min<int64_t>(frames - got, segmentEnd_ - pos_));
        const size_t bytes = static_cast<size_t>(n) * static_cast<size_t>(bytesPerFrame_);
        if (!ReadAt(fd_, dataStart_ + static_cast<uint64_t>(pos_) * bytesPerFrame_, raw_.get(),
                    bytes)) {
            // A read failure ends the play as the end of the file does.
            Log("OpenReadError SetEOF %x", static_cast<unsigned>(errno));
            eof_ = true;
            break;
        }
        const int samples = n * fileChannels_;
        int32_t* out = dst + static_cast<size_t>(got) * fileChannels_;
        const uint8_t* in = raw_.get();
        // 16-bit samples go to the top half: bytes 34 12 become 0x12340000, with the sign bit
        // landing on bit 31.
        if (fileBits_ == 16) {
            for (int i = 0; i < samples; ++i)
                out[i] = static_cast<int32_t>(
                    static_cast<uint32_t>(static_cast<uint16_t>(in[2 * i] | (in[2 * i + 1] << 8)))
                    << 16);
        } else {
            // Any other width is read as 24-bit little-endian into the top three bytes: 56 34 12
            // become 0x12345600.
            for (int i = 0; i < samples; ++i)
                out[i] = static_cast<int32_t>((static_cast<uint32_t>(in[3 * i]) << 8) |
                                              (static_cast<uint32_t>(in[3 * i + 1]) << 16) |
                                              (static_cast<uint32_t>(in[3 * i + 2]) << 24));
        }
        pos_ += n;
        got += n;
    }
    return got;
}

// Converts frames interleaved at the file's channel count to the stream's count; out must hold
// frames at the stream's count.
void FilePlayer::AdaptChannels(const int32_t* in, int frames, int32_t* out) const {
    const int stream = format_.streamChannels;
    // Equal counts are copied as they are; for stereo to mono, the kept left sample also has its
    // lowest bit cleared.
    if (fileChannels_ == stream) {
        if (in != out)
            std::memmove(out, in, static_cast<size_t>(frames) * stream * sizeof(int32_t));
    } else if (fileChannels_ == 2) {
        // Stereo file, mono stream: the left sample.
        for (int i = 0; i < frames; ++i) out[i] = in[2 * i] & ~1;
    } else {
        // Mono file, stereo stream: each sample twice (backwards, so in and out may overlap).
        for (int i = frames - 1; i >= 0; --i) {
            out[2 * i] = in[i];
            out[2 * i + 1] = in[i];
        }
    }
}

// Returns the output frames produced, fewer than outFrames only when the file runs out.
int FilePlayer::GetWavBuffer(int32_t* block, int outFrames) {
    if (!rateDiffers_) {
        const int got = ReadFrames(frames_.get(), outFrames);
        LogAt(3, "GetBuffer ok SampleTime %lld,bufsamplesize=%d", static_cast<long long>(pos_),
              got);
        AdaptChannels(frames_.get(), got, block);
        return got;
    }
    // Beside the frames this buffer steps over, the filter reads a window ahead of the last.
    const int64_t need =
        int64_t{outFrames} * fileRate_ / format_.outputRate + 16 + converter_.windowFrames();
    // need estimates the input frames behind outFrames outputs: with 1024 output frames, a 44.1
    // kHz file and 48 kHz output it is 940 + 16 + windowFrames(). Only the part not already in
    // carry_ is read, and carry_ never holds more than kMaxInputFrames, its size.
    const int want = static_cast<int>(
        std::clamp<int64_t>(need - carryFrames_, 0, kMaxInputFrames - carryFrames_));
    carryFrames_ +=
        ReadFrames(carry_.get() + static_cast<size_t>(carryFrames_) * fileChannels_, want);
    int produced = 0;
    const int consumed = fileChannels_ == 2
                             ? converter_.ConvertStereo(carry_.get(), carryFrames_, frames_.get(),
                                                        outFrames, &produced)
                             : converter_.ConvertMono(carry_.get(), carryFrames_, frames_.get(),
                                                      outFrames, &produced);
    LogAt(3, "inp=%d", consumed);
    // Input the converter did not consume moves to the front of carry_ for the next buffer, so no
    // file frame is read twice or skipped.
    const int kept = std::max(carryFrames_ - consumed, 0);
    std::memmove(carry_.get(), carry_.get() + static_cast<size_t>(consumed) * fileChannels_,
                 static_cast<size_t>(kept) * fileChannels_ * sizeof(int32_t));
    carryFrames_ = kept;
    AdaptChannels(frames_.get(), produced, block);
    return produced;
}

// Decodes up to mp2FramesPerBuffer frames of kMp2FrameSamples output frames each. Each frame's
// header gives its size. A header that fails CheckMp2Header, a size outside 5..kMaxMp2Frame bytes,
// a frame past the data end or a failed read ends the play.
int FilePlayer::GetMp2Buffer(int32_t* block, int outFrames) {
    int got = 0;
    const int channels = fileChannels_;
    // Whole frames only: a buffer smaller than a frame plays none.
    for (int k = 0;
         k < format_.mp2FramesPerBuffer && outFrames - got >= codecs::kMp2FrameSamples && !eof_;
         ++k) {
        uint8_t* frame = raw_.get();
        const uint64_t end = dataStart_ + dataBytes_;
        int bytes = 0;
        if (mp2Pos_ + 4 <= end && ReadAt(fd_, mp2Pos_, frame, 4))
            bytes = CheckMp2Header(frame, format_.mp2) ? 0 : Mp2FrameBytesOf(frame);
        // Each frame is cut by its own header (the padding slot varies).
        if (bytes <= 4 || bytes > kMaxMp2Frame || mp2Pos_ + static_cast<uint64_t>(bytes) > end ||
            !ReadAt(fd_, mp2Pos_, frame, static_cast<size_t>(bytes))) {
            eof_ = true;
            break;
        }
        mp2Pos_ += static_cast<uint64_t>(bytes);
        // A frame that does not decode plays as silence.
        const codecs::Mp2Header h = codecs::ParseMp2Header(frame);
        int32_t* out = frames_.get() + static_cast<size_t>(got) * channels;
        // Frames whose emphasis field is 2, or that Decode rejects, are zeroed but still counted,
        // so the output keeps its timing.
        if (h.emphasis != 2 &&
            mp2_.Decode(frame, static_cast<size_t>(bytes), h,
                        codecs::Mp2Bitrate(h.bitrateIndex - 1, h.sampleRate)) == 0)
            mp2_.Synthesise(channels, out);
        else
            std::fill(out, out + static_cast<size_t>(codecs::kMp2FrameSamples) * channels, 0);
        got += codecs::kMp2FrameSamples;
    }
    // pos_ advances once per call, counting buffers as PlayedFrames and StartPlay expect for MP2.
    ++pos_;
    AdaptChannels(frames_.get(), got, block);
    return got;
}

// Always returns outFrames × streamChannels samples; 8192 bytes in stereo give 1024 frames and
// 2048 samples. Whatever the file did not supply is zeros, so the stream keeps its buffer size at
// the end of the file or with no file open.
int FilePlayer::GetBuffer(int32_t* block) {
    const int stream = format_.streamChannels;
    const int outFrames = (format_.WAVEDATABUFFERSIZE / 4) / stream;
    const int samples = outFrames * stream;
    if (fd_ < 0) {
        eof_ = true;
        Log("OpenReadError SetEOF %x", 0u);
        std::memset(block, 0, static_cast<size_t>(samples) * sizeof(int32_t));
        return samples;
    }
    int got = 0;
    if (!eof_)
        got = type_ == kAudioMp2 ? GetMp2Buffer(block, outFrames) : GetWavBuffer(block, outFrames);
    if (got < outFrames) {
        const size_t cleared = static_cast<size_t>(outFrames - got) * stream * sizeof(int32_t);
        std::memset(block + static_cast<size_t>(got) * stream, 0, cleared);
        if (eof_) {
            Log("cleared buffer %d bytes", static_cast<int>(cleared));
        }
    }
    return samples;
}

void FilePlayer::SetPlaying(bool on) {
    // Play cannot be switched on without an open file; either way the fade step restarts.
    if (on && fd_ < 0)
        on = false;
    playing_ = on;
    step_ = 0;
}

// playing_ is cleared and the file closed before onEnd runs, so the callback sees the play already
// stopped.
void FilePlayer::EndPlay() {
    playing_ = false;
    Close();
    if (onEnd)
        onEnd();
}

// Produces one stream buffer: the file's audio, mixed with the captured live input when fading,
// then given to the record writer and the level callback. Returns the bytes of
// min(WAVEDATABUFFERSIZE, capacityBytes) rounded down to whole 4-byte samples.
int FilePlayer::FillRecord(int32_t* block, int capacityBytes, const int16_t* captured,
                           int capturedCount) {
    const int samples = std::min(format_.WAVEDATABUFFERSIZE, capacityBytes) / 4;
    // Without a file, the block is silence and the play ends at once.
    if (fd_ < 0) {
        std::memset(block, 0, static_cast<size_t>(samples) * sizeof(int32_t));
        Log("InDoFilePlay psAudioRead Error");
        EndPlay();
        return samples * 4;
    }
    GetBuffer(block);
    const int stream = format_.streamChannels;
    if (format_.fadeMode != kFadeFileAlone && captured && capturedCount > 0) {
        // The live input at the stream's channel count: a capture of the other count holds
        // twice or half the samples.
        int32_t* in = input_.get();
        int n = std::min(capturedCount, kMaxBufferSamples * 2);
        // The 16-bit capture is scaled into the top half of 32 bits, like the file's samples.
        for (int i = 0; i < n; ++i) in[i] = static_cast<int32_t>(captured[i]) * 65536;
        // For a mono stream, a capture with at least twice the buffer's samples is taken as stereo
        // and keeps every other sample. For a stereo stream, a capture with at most half is taken
        // as mono and each sample is doubled, working backwards so the in-place copy does not
        // overwrite unread samples.
        if (n >= 2 * samples && stream == 1) {
            for (int i = 0; i < samples; ++i) in[i] = in[2 * i];
            n = samples;
        } else if (n * 2 <= samples && stream == 2) {
            for (int i = n - 1; i >= 0; --i) in[2 * i] = in[2 * i + 1] = in[i];
            n *= 2;
        }
        // The input never adds more samples than the block holds.
        n = std::min(n, samples);
        if (format_.fadeMode == kFadeCross) {
            // The file comes in as the input goes.
            ApplyGain(block, samples, fades_.Rising(step_, format_.fadeInBuffers));
            ApplyGain(in, n, fades_.Falling(step_, format_.fadeOutBuffers));
        } else {
            ApplyGain(in, n, fades_.Rising(step_, format_.fadeInBuffers));
        }
        MixSaturated(block, in, n);
        // step_ counts mixed buffers for the fade curves and stops short of INT32_MAX /
        // kFadeEntries.
        if (step_ < INT32_MAX / kFadeEntries)
            ++step_;
    }
    // Local WAV play is not passed to the record writer; the other types are, while
    // streamingOrSaving reports true.
    if (type_ != kAudioWavLocal && recordWriter && streamingOrSaving && streamingOrSaving())
        recordWriter->WriteBlock(block, samples);
    if (onLevels)
        onLevels(block, samples, stream);
    // The end is handled after the last block is delivered, so its partial audio still reaches the
    // writer and the levels.
    if (eof_) {
        Log("InDoFilePlay psAudioRead GetEOF");
        EndPlay();
    }
    return samples * 4;
}

// Finds the ring byte position that was played delayMinutes before now, with now in 100 ns units
// since 1601, as the cue times are. False when the ring is closed, is sized 0, has no cues or
// holds less than delayMinutes of audio, when now is earlier than the delay, or when no cue lies
// at or before the target time.
bool DelayedPlayPosition(const FifoRing& ring, int delayMinutes, uint64_t now, uint64_t* position) {
    // For 16-bit samples this is rate × channels × 2 bytes × 60 s; 48000 Hz stereo gives
    // 11,520,000 bytes a minute.
    const uint64_t bytesPerMinute =
        static_cast<uint64_t>(ring.rate()) * static_cast<uint64_t>(ring.channels()) * 120;
    const uint64_t need = static_cast<uint64_t>(std::max(delayMinutes, 0)) * bytesPerMinute;
    const uint64_t filled = ring.highestPosition();
    if (!ring.IsOpen() || ring.dataBytes() == 0 || filled < need || ring.cueCount() == 0)
        return false;
    // Minutes in 100 ns ticks, 60 × 10,000,000 per minute.
    const uint64_t delay = static_cast<uint64_t>(std::max(delayMinutes, 0)) * 60 * 10000000ull;
    if (now < delay)
        return false;
    const uint64_t target = now - delay;
    // The latest cue at or before the instant, and the first one after it (else now).
    int before = -1;
    int after = -1;
    for (int k = 0; k < ring.cueCount(); ++k) {
        const FifoCue& c = ring.cue(k);
        if (c.fileTime <= target && (before < 0 || c.fileTime > ring.cue(before).fileTime))
            before = k;
        if (c.fileTime > target && (after < 0 || c.fileTime < ring.cue(after).fileTime))
            after = k;
    }
    if (before < 0)
        return false;
    const uint64_t t0 = ring.cue(before).fileTime;
    const uint64_t p0 = ring.cue(before).ringPosition;
    // With no later cue, the current write position at now bounds the interpolation.
    const uint64_t t1 = after >= 0 ? ring.cue(after).fileTime : now;
    uint64_t p1 = after >= 0 ? ring.cue(after).ringPosition : ring.position();
    if (p1 < p0)
        p1 += ring.dataBytes();  // the ring wrapped between the two
    uint64_t pos = p0;
    // Linear interpolation, done in long double so that the product of a byte span and a tick span
    // cannot overflow 64 bits. Example: p0 1000 at t0 0 and p1 193000 at t1 10,000,000, with
    // target 5,000,000, give 1000 + 192000 / 2 = 97000.
    if (t1 > t0)
        pos += static_cast<uint64_t>(static_cast<long double>(p1 - p0) * (target - t0) / (t1 - t0));
    // The modulo folds an interpolated position that crossed the wrap back into the ring, and the
    // mask rounds it down to a multiple of 4 bytes.
    pos %= ring.dataBytes();
    pos &= ~uint64_t{3};
    Log("delay play , Startloop=%lld,filefilled=%lld", static_cast<long long>(pos),
        static_cast<long long>(filled));
    *position = pos;
    return true;
}

}  // namespace tavo::recording
