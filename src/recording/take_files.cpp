/*
 * Writes one take to an open file descriptor in each supported container: WAV for PCM and G.711,
 * the coded bytes unchanged for MP2, G.722 and ADTS, FLAC with a STREAMINFO header, and Opus in
 * Ogg pages. Each TakeFile gets Begin once per opened file, then Write per chunk, then Finish.
 * Begin's start tells a new file from one being appended to. WAV and FLAC write their header with
 * zero sizes and later patch it at fixed offsets. Ogg holds one packet back so the last one gets
 * the end-of-stream flag.
 */
#include "recording/take_files.h"

#include <ogg/ogg.h>
#include <opus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include "codecs/adapter.h"
#include "core/file_ops.h"
#include "core/log.h"

namespace tavo::recording {
namespace {

// Header sizes are patched after this much audio, so that a crash leaves a readable take.
constexpr uint64_t kPatchSeconds = 10;

void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// ---- WAV: PCM and G.711 ----

class WavTakeFile : public TakeFile {
  public:
    // tag 1: PCM of format; 6/7: 8 kHz mono G.711.
    WavTakeFile(const WavFormat& format, int tag)
        : format_(format),
          tag_(tag),
          headerBytes_(tag == kWavTagPcm ? kWavHeaderBytes : kG711HeaderBytes),
          factOffset_(tag == kWavTagPcm ? 0 : 46),
          patchInterval_(kPatchSeconds * static_cast<uint64_t>(format.sampleRate) *
                         static_cast<uint64_t>(format.BlockAlign())) {}

    // An appended file keeps its header: the sizes come from start and nothing is written. A new
    // file gets a header with zero sizes for Patch to fill in.
    int Begin(int fd, const TakeStart& start) override {
        sincePatch_ = 0;
        if (!start.created) {
            fileBytes_ = start.fileBytes;
            dataOffset_ = start.dataOffset;
            return 0;
        }
        uint8_t header[kG711HeaderBytes];
        if (tag_ == kWavTagPcm)
            BuildWavHeader(format_, 0, header);
        else
            BuildG711Header(tag_, 0, header);
        fileBytes_ = dataOffset_ = headerBytes_;
        return WriteFully(fd, header, headerBytes_);
    }

    // Example: a 4-byte block align at 48000 Hz patches every 10 * 48000 * 4 = 1,920,000 bytes. A
    // failed write returns before counting.
    int Write(int fd, const uint8_t* bytes, size_t count) override {
        if (const int error = WriteFully(fd, bytes, count))
            return error;
        fileBytes_ += count;
        sincePatch_ += count;
        if (sincePatch_ < patchInterval_)
            return 0;
        sincePatch_ = 0;
        return Patch(fd);
    }

    // Example: a 4-byte block align and 1003 bytes after the data offset keep 1000 and cut 3
    // before the sizes are patched.
    void Finish(int fd) override {
        // After a failed write the file may end inside a frame: the header covers whole
        // frames only.
        const off_t end = ::lseek(fd, 0, SEEK_END);
        if (end >= 0) {
            const uint64_t size = static_cast<uint64_t>(end);
            const uint64_t data = size - std::min(size, dataOffset_);
            const uint64_t whole = data - data % static_cast<uint64_t>(format_.BlockAlign());
            fileBytes_ = dataOffset_ + whole;
            if (fileBytes_ != size && ::ftruncate(fd, static_cast<off_t>(fileBytes_)) != 0)
                Log("ftruncate of a take: %d", errno);
        }
        if (const int error = Patch(fd))
            Log("take header not written: %d", error);
    }

  private:
    // Writes the RIFF size at offset 4, capped at kWavMaxFileBytes, and the data size in the four
    // bytes just before the data. For G.711 it also writes the fact sample count, which is the
    // data bytes divided by the block align.
    int Patch(int fd) {
        uint8_t v[4];
        Put32(v, static_cast<uint32_t>(std::min(fileBytes_, kWavMaxFileBytes) - 8));
        if (const int error = WriteFullyAt(fd, v, 4, 4))
            return error;
        const uint64_t data = fileBytes_ - dataOffset_;
        Put32(v, static_cast<uint32_t>(data));
        if (const int error = WriteFullyAt(fd, v, 4, dataOffset_ - 4))
            return error;
        if (factOffset_ == 0)
            return 0;
        Put32(v, static_cast<uint32_t>(data / static_cast<uint64_t>(format_.BlockAlign())));
        return WriteFullyAt(fd, v, 4, factOffset_);
    }

    WavFormat format_;
    int tag_;
    uint64_t headerBytes_;
    uint64_t factOffset_;
    uint64_t patchInterval_;
    uint64_t fileBytes_ = 0;
    uint64_t dataOffset_ = kWavHeaderBytes;
    uint64_t sincePatch_ = 0;
};

// ---- coded bytes as they are: MP2, G.722, ADTS ----

class RawTakeFile : public TakeFile {
  public:
    // Bytes go out unchanged, with no header to write or patch, so appending just continues the
    // file.
    int Begin(int, const TakeStart&) override { return 0; }
    int Write(int fd, const uint8_t* bytes, size_t count) override {
        return WriteFully(fd, bytes, count);
    }
    void Finish(int) override {}
};

// ---- FLAC ----

uint64_t ReadFlacTotal(const uint8_t h[kFlacHeaderBytes]) {
    // Reads the 36-bit total sample count from STREAMINFO: the low nibble of byte 21 holds its top
    // 4 bits, and bytes 22 to 25 hold the rest, big-endian.
    uint64_t v = h[21] & 0x0F;
    for (int i = 22; i < 26; ++i) v = (v << 8) | h[i];
    return v;
}

class FlacTakeFile : public TakeFile {
  public:
    // An appended file counts on from its stored total only when it starts with "fLaC" and a
    // STREAMINFO block. Otherwise headerOurs_ stays false and Finish leaves the file alone, while
    // frames are still appended without a header.
    int Begin(int fd, const TakeStart& start) override {
        total_ = 0;
        needHeader_ = start.created;
        headerOurs_ = start.created;
        if (!start.created) {
            uint8_t h[kFlacHeaderBytes];
            if (::pread(fd, h, sizeof h, 0) == static_cast<ssize_t>(sizeof h) &&
                std::memcmp(h, "fLaC", 4) == 0 && (h[4] & 0x7F) == 0) {
                headerOurs_ = true;
                total_ = ReadFlacTotal(h);
            }
        }
        return 0;
    }

    // In a new file, bytes are dropped until a chunk parses as a frame header. That first frame
    // supplies the rate, channels, bits and block size of the header. Each parsed chunk adds its
    // block size to the total.
    int Write(int fd, const uint8_t* bytes, size_t count) override {
        FlacFrameInfo info;
        const bool parsed = ParseFlacFrameHeader(bytes, count, &info);
        if (needHeader_) {
            if (!parsed)
                return 0;  // nothing can describe this stream yet
            uint8_t header[kFlacHeaderBytes];
            BuildFlacHeader(info, 0, header);
            if (const int error = WriteFully(fd, header, sizeof header))
                return error;
            needHeader_ = false;
        }
        if (const int error = WriteFully(fd, bytes, count))
            return error;
        if (parsed)
            total_ += static_cast<uint64_t>(info.blockSize);
        return 0;
    }

    // Byte 21 is read first because its high nibble belongs to the bits-per-sample field. The
    // total is clamped to 36 bits and written over bytes 21 to 25.
    void Finish(int fd) override {
        if (!headerOurs_ || needHeader_)
            return;
        // The sample count in STREAMINFO: 36 bits from the low nibble of byte 21.
        uint8_t v[5];
        if (::pread(fd, v, 1, 21) != 1)
            return;
        const uint64_t total = std::min<uint64_t>(total_, 0xFFFFFFFFFull);
        v[0] = static_cast<uint8_t>((v[0] & 0xF0) | ((total >> 32) & 0x0F));
        for (int i = 1; i < 5; ++i) v[i] = static_cast<uint8_t>(total >> (8 * (4 - i)));
        if (const int error = WriteFullyAt(fd, v, sizeof v, 21))
            Log("FLAC take length not written: %d", error);
    }

  private:
    bool needHeader_ = true;
    bool headerOurs_ = false;
    uint64_t total_ = 0;
};

// ---- Opus in Ogg ----

class OggOpusTakeFile : public TakeFile {
  public:
    // Packets bigger than held_, which is sized once to TakeQueue::kMaxRecord, are dropped in
    // Write.
    OggOpusTakeFile(int channels, int preSkip) : channels_(channels), preSkip_(preSkip) {
        held_.resize(TakeQueue::kMaxRecord);
    }
    ~OggOpusTakeFile() override {
        if (streaming_)
            ogg_stream_clear(&stream_);
    }

    // Each Begin starts a fresh logical stream with a random 31-bit serial number, granule 0 and
    // packet 0. It writes OpusHead (version 1, channels, pre-skip, 48000 Hz input rate, gain 0,
    // mapping family 0) as the beginning-of-stream packet. OpusTags follows, with the library's
    // version string and no comments.
    int Begin(int fd, const TakeStart&) override {
        // An appended take continues as a new chained stream with headers of its own.
        if (streaming_)
            ogg_stream_clear(&stream_);
        std::random_device random;
        ogg_stream_init(&stream_, static_cast<int>(random() & 0x7FFFFFFF));
        streaming_ = true;
        granule_ = 0;
        packetNo_ = 0;
        heldBytes_ = 0;
        uint8_t head[19];
        std::memcpy(head, "OpusHead", 8);
        head[8] = 1;
        head[9] = static_cast<uint8_t>(channels_);
        Put16(head + 10, static_cast<uint32_t>(preSkip_));
        Put32(head + 12, 48000);
        Put16(head + 16, 0);
        head[18] = 0;
        if (const int error = Submit(head, sizeof head, 0, true, false, fd))
            return error;
        const char* vendor = opus_get_version_string();
        const size_t vendorBytes = std::strlen(vendor);
        std::vector<uint8_t> tags(8 + 4 + vendorBytes + 4);
        std::memcpy(tags.data(), "OpusTags", 8);
        Put32(tags.data() + 8, static_cast<uint32_t>(vendorBytes));
        std::memcpy(tags.data() + 12, vendor, vendorBytes);
        Put32(tags.data() + 12 + vendorBytes, 0);
        // Each header ends its page; audio starts on a page of its own.
        return Submit(tags.data(), tags.size(), 0, false, false, fd);
    }

    // Counts the packet's samples at 48 kHz, and a packet that does not parse or does not fit
    // held_ is skipped. Only one packet is held, so the previous one is submitted now.
    int Write(int fd, const uint8_t* bytes, size_t count) override {
        if (!streaming_)
            return 0;
        const int samples =
            opus_packet_get_nb_samples(bytes, static_cast<opus_int32>(count), 48000);
        if (samples <= 0 || count > held_.size())
            return 0;
        // The packet is held back until the next one, so that the last gets end of stream.
        int error = 0;
        if (heldBytes_ > 0)
            error = SubmitHeld(false, fd);
        std::memcpy(held_.data(), bytes, count);
        heldBytes_ = count;
        heldSamples_ = samples;
        return error;
    }

    // Submits the held packet with end of stream, flushes any page still open and ends the stream;
    // a later Begin starts a new one.
    void Finish(int fd) override {
        if (!streaming_)
            return;
        int error = 0;
        if (heldBytes_ > 0)
            error = SubmitHeld(true, fd);
        if (!error)
            error = Flush(fd);
        if (error)
            Log("Ogg take end not written: %d", error);
        ogg_stream_clear(&stream_);
        streaming_ = false;
    }

  private:
    // The granule position is the running sample count at 48 kHz after this packet: three
    // 960-sample packets get 960, 1920 and 2880.
    int SubmitHeld(bool last, int fd) {
        granule_ += heldSamples_;
        const int error = Submit(held_.data(), heldBytes_, granule_, false, last, fd);
        heldBytes_ = 0;
        return error;
    }

    // Headers (granule 0) are flushed onto pages of their own; audio pages as they fill.
    int Submit(uint8_t* bytes, size_t count, int64_t granule, bool first, bool last, int fd) {
        ogg_packet p{};
        p.packet = bytes;
        p.bytes = static_cast<long>(count);
        p.b_o_s = first ? 1 : 0;
        p.e_o_s = last ? 1 : 0;
        p.granulepos = granule;
        p.packetno = packetNo_++;
        if (ogg_stream_packetin(&stream_, &p) != 0)
            return EINVAL;
        // packetNo_ is already incremented, so 1 and 2 are OpusHead and OpusTags, each flushed
        // onto its own page.
        if (packetNo_ <= 2 || last)
            return Flush(fd);
        ogg_page page;
        while (ogg_stream_pageout(&stream_, &page) != 0)
            if (const int error = WritePage(page, fd))
                return error;
        return 0;
    }

    int Flush(int fd) {
        ogg_page page;
        while (ogg_stream_flush(&stream_, &page) != 0)
            if (const int error = WritePage(page, fd))
                return error;
        return 0;
    }

    static int WritePage(const ogg_page& page, int fd) {
        if (const int error = WriteFully(fd, page.header, static_cast<size_t>(page.header_len)))
            return error;
        return WriteFully(fd, page.body, static_cast<size_t>(page.body_len));
    }

    int channels_;
    int preSkip_;
    ogg_stream_state stream_{};
    bool streaming_ = false;
    int64_t granule_ = 0;
    int64_t packetNo_ = 0;
    std::vector<uint8_t> held_;
    size_t heldBytes_ = 0;
    int heldSamples_ = 0;
};

}  // namespace

// Fixed layout for 8 kHz mono 8-bit, one byte per sample, so the fact sample count equals the data
// size. With fileBytes 0 the RIFF size covers the header alone and both counts are 0.
void BuildG711Header(int tag, uint64_t fileBytes, uint8_t out[kG711HeaderBytes]) {
    const uint64_t data = fileBytes > kG711HeaderBytes ? fileBytes - kG711HeaderBytes : 0;
    std::memcpy(out, "RIFF", 4);
    Put32(out + 4, static_cast<uint32_t>(fileBytes > 8 ? fileBytes - 8 : kG711HeaderBytes - 8));
    std::memcpy(out + 8, "WAVEfmt ", 8);
    Put32(out + 16, 18);
    Put16(out + 20, static_cast<uint32_t>(tag));
    Put16(out + 22, 1);     // mono
    Put32(out + 24, 8000);  // rate
    Put32(out + 28, 8000);  // bytes per second
    Put16(out + 32, 1);     // block align
    Put16(out + 34, 8);     // bits per sample
    Put16(out + 36, 0);     // no extra format bytes
    std::memcpy(out + 38, "fact", 4);
    Put32(out + 42, 4);
    Put32(out + 46, static_cast<uint32_t>(data));  // samples
    std::memcpy(out + 50, "data", 4);
    Put32(out + 54, static_cast<uint32_t>(data));
}

// Matches the built header in bytes 0-3, 8-45 and 50-53, skipping the size fields at 4, 46 and 54.
// The tag lies in the compared bytes, so a header with the other G.711 tag fails.
bool IsG711Header(int tag, const uint8_t* bytes, size_t size) {
    if (size < kG711HeaderBytes)
        return false;
    uint8_t expected[kG711HeaderBytes];
    BuildG711Header(tag, 0, expected);
    // Everything but the three sizes (RIFF, fact, data).
    return std::memcmp(bytes, expected, 4) == 0 && std::memcmp(bytes + 8, expected + 8, 38) == 0 &&
           std::memcmp(bytes + 50, expected + 50, 4) == 0;
}

// Takes the sync bits with either blocking strategy, the block-size and rate codes from byte 2,
// and the channel and sample-size codes from byte 3. Codes that defer to STREAMINFO or are
// reserved are rejected: block-size 0, rate 0 and 15, sample size 0 and 3, and channel codes above
// 10. Blocks under 16 samples are rejected too.
bool ParseFlacFrameHeader(const uint8_t* b, size_t size, FlacFrameInfo* out) {
    if (size < 6 || b[0] != 0xFF || (b[1] & 0xFE) != 0xF8)
        return false;
    const int sizeCode = b[2] >> 4;
    const int rateCode = b[2] & 0x0F;
    const int channelCode = b[3] >> 4;
    const int bitsCode = (b[3] >> 1) & 7;
    // The UTF-8 style frame or sample number.
    size_t at = 4;
    int extra = 0;
    // A first byte with n leading one bits starts an n-byte number, so a lead of 0xE5 (three ones)
    // skips 2 more bytes. A lone leading one (a continuation byte) or all eight are rejected.
    if (b[at] & 0x80) {
        uint8_t lead = b[at];
        while (lead & 0x80) {
            ++extra;
            lead = static_cast<uint8_t>(lead << 1);
        }
        if (extra < 2 || extra > 7)
            return false;
        --extra;
    }
    at += 1 + static_cast<size_t>(extra);
    FlacFrameInfo f;
    // Codes 6 and 7 store the size minus one after the number, in 8 or 16 bits: 0x0F 0xFF under
    // code 7 gives 4096. Code 9 gives 256 << 1 = 512.
    if (sizeCode == 1) {
        f.blockSize = 192;
    } else if (sizeCode >= 2 && sizeCode <= 5) {
        f.blockSize = 576 << (sizeCode - 2);
    } else if (sizeCode >= 8) {
        f.blockSize = 256 << (sizeCode - 8);
    } else if (sizeCode == 6) {
        if (at + 1 > size)
            return false;
        f.blockSize = b[at] + 1;
        at += 1;
    } else if (sizeCode == 7) {
        if (at + 2 > size)
            return false;
        f.blockSize = ((b[at] << 8) | b[at + 1]) + 1;
        at += 2;
    } else {
        return false;
    }
    static constexpr int kRates[12] = {0,     88200, 176400, 192000, 8000,  16000,
                                       22050, 24000, 32000,  44100,  48000, 96000};
    // Codes 12 to 14 read the rate after any block-size bytes, in kHz, in Hz or in tens of Hz:
    // 0x01 0x2C under code 14 gives 300 * 10 = 3000.
    if (rateCode >= 1 && rateCode <= 11) {
        f.sampleRate = kRates[rateCode];
    } else if (rateCode == 12 && at + 1 <= size) {
        f.sampleRate = b[at] * 1000;
    } else if (rateCode == 13 && at + 2 <= size) {
        f.sampleRate = (b[at] << 8) | b[at + 1];
    } else if (rateCode == 14 && at + 2 <= size) {
        f.sampleRate = ((b[at] << 8) | b[at + 1]) * 10;
    } else {
        return false;
    }
    if (channelCode <= 7)
        f.channels = channelCode + 1;
    else if (channelCode <= 10)
        f.channels = 2;
    else
        return false;
    static constexpr int kBits[8] = {0, 8, 12, 0, 16, 20, 24, 32};
    f.bits = kBits[bitsCode];
    if (f.bits == 0 || f.sampleRate <= 0 || f.blockSize < 16)
        return false;
    *out = f;
    return true;
}

// Both block sizes come from the given frame, and the frame sizes and MD5 stay zero. Rate (20
// bits), channels minus one (3), bits minus one (5) and the 36-bit total pack into one value
// written big-endian over bytes 18 to 25. For 44100 Hz stereo 16-bit that means 44100 << 44, 1 <<
// 41 and 15 << 36.
void BuildFlacHeader(const FlacFrameInfo& info, uint64_t totalSamples,
                     uint8_t out[kFlacHeaderBytes]) {
    std::memset(out, 0, kFlacHeaderBytes);
    std::memcpy(out, "fLaC", 4);
    out[4] = 0x80;  // the last metadata block, STREAMINFO
    out[7] = 34;
    uint8_t* s = out + 8;
    s[0] = s[2] = static_cast<uint8_t>(info.blockSize >> 8);
    s[1] = s[3] = static_cast<uint8_t>(info.blockSize);
    // Frame sizes 0: not known.
    const uint64_t v = (static_cast<uint64_t>(info.sampleRate) << 44) |
                       (static_cast<uint64_t>(info.channels - 1) << 41) |
                       (static_cast<uint64_t>(info.bits - 1) << 36) |
                       (totalSamples & 0xFFFFFFFFFull);
    for (int i = 0; i < 8; ++i) s[10 + i] = static_cast<uint8_t>(v >> (56 - 8 * i));
    // MD5 of the audio: zero, not computed.
}

// The pre-skip is the encoder's lookahead, read from a throwaway 48 kHz encoder whose application
// matches the encoder type. Channel counts other than 2 use mono, and 312 is returned when
// creation or the query fails.
int OpusPreSkip(int encoderType, int channels) {
    const int application = encoderType == codecs::kOpusLowDelay
                                ? OPUS_APPLICATION_RESTRICTED_LOWDELAY
                            : encoderType == codecs::kOpusVoice ? OPUS_APPLICATION_VOIP
                                                                : OPUS_APPLICATION_AUDIO;
    int error = 0;
    OpusEncoder* e = opus_encoder_create(48000, channels == 2 ? 2 : 1, application, &error);
    opus_int32 lookahead = 312;
    if (e) {
        if (opus_encoder_ctl(e, OPUS_GET_LOOKAHEAD(&lookahead)) != OPUS_OK)
            lookahead = 312;
        opus_encoder_destroy(e);
    }
    return static_cast<int>(lookahead);
}

std::unique_ptr<TakeFile> MakeWavTakeFile(const WavFormat& format) {
    return std::make_unique<WavTakeFile>(format, kWavTagPcm);
}

std::unique_ptr<TakeFile> MakeG711TakeFile(int tag) {
    return std::make_unique<WavTakeFile>(WavFormat{1, 8000, 8}, tag);
}

std::unique_ptr<TakeFile> MakeRawTakeFile() {
    return std::make_unique<RawTakeFile>();
}

std::unique_ptr<TakeFile> MakeFlacTakeFile() {
    return std::make_unique<FlacTakeFile>();
}

std::unique_ptr<TakeFile> MakeOggOpusTakeFile(int channels, int preSkip) {
    return std::make_unique<OggOpusTakeFile>(channels, preSkip);
}

}  // namespace tavo::recording
