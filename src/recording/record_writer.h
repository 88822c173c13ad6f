#pragma once
// The record writers of the live path, chosen by the record type: stream only, 16/24-bit WAV
// takes and coded takes. Every writer drives the main encoder with each block; the file
// writers also hand the block (or the coded bytes) to their take's writer thread, which puts
// them in the file: the capture side never waits for the disk.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/station_kind.h"
#include "recording/adts.h"
#include "recording/take_queue.h"
#include "recording/wav_format.h"

namespace tavo::codecs {
class StreamWriterFeed;
class MainHandOff;
}  // namespace tavo::codecs

namespace tavo::recording {

// RecordFormat values.
constexpr int kRecordStreamOnly = 0;
constexpr int kRecordWav16 = 1;
constexpr int kRecordWav24 = 2;
constexpr int kRecordEncoded = 3;

// File extension of a take: ".wav" for types 0-2; for type 3 the file its coded bytes go in
// (".mp2", ".g722", ".aac" ADTS, ".opus" Ogg, ".flac", ".wav" for G.711 and for the types
// recorded as WAV of the PCM). The one place the take's file name is decided.
struct WriterFormat;
const char* RecordExtension(const WriterFormat& format);
const char* RecordExtension(int recordType, int encoderType);
// Bits of the real WAV a coded type is recorded as: L16, L24 and the ULCC family (their bytes
// carry no header of their own), and the types that have no take file of their own (no coder,
// or AAC-LD/ELD that ADTS cannot carry), recorded as 16-bit WAV with a notice in the log;
// 0 for the types recorded as coded bytes.
int PcmBitsForEncodedType(int encoderType);
int PcmBitsForEncodedFormat(const WriterFormat& format);

// Where the writers find the encoder pipeline; either may be null (tests without a coder).
struct EncoderPath {
    codecs::StreamWriterFeed* feed = nullptr;
    codecs::MainHandOff* handOff = nullptr;
};

struct WriterFormat {
    int recordType = kRecordWav16;
    int encoderType = 0;
    int inputRate = 48000;
    int channels = 2;
    bool spdifInput = false;  // the S/PDIF card records 24 bits
    // Largest take file; a WAV take stops growing here (the header's 32-bit sizes).
    uint64_t takeLimitBytes = kWavMaxFileBytes;
    // The stream's kind and the coder's AudioSpecificConfig (hexadecimal): AAC of a SIP call
    // comes as RTP payloads and is recorded with ADTS headers instead.
    int protocol = Stored(StationKind::Rtp);
    std::string aacConfig;
};

enum class OpenResult {
    kCreated,
    kAppended,
    kMismatch,  // an existing file of another format: never appended to
    kFailed,
    kNoFile,  // stream only
};

class RecordWriter {
  public:
    virtual ~RecordWriter() = default;
    virtual bool IsOpen() const = 0;
    // base: folder + take name, without extension.
    virtual OpenResult OpenFile(const std::string& base) = 0;
    // Finishes the take's file: staged bytes, header sizes, close. Keeps the encoder running.
    virtual void CloseFile() = 0;
    // Bytes that go straight into the file (the player's hand-off).
    virtual void WriteRaw(const uint8_t* bytes, size_t count) = 0;
    // One processed block: feeds the encoder, then the file when it is open.
    virtual void WriteBlock(const int32_t* block, int count) = 0;
    // Coded bytes from the hand-off's stage.
    virtual void WriteCoded(const uint8_t* bytes, size_t count) = 0;
    // One coded frame before the hand-off stages it; true when the writer took it.
    virtual bool TakeFrame(const uint8_t* bytes, size_t count) { return false; }
    // Whether the next block of count samples still fits the take.
    virtual bool Fits(int count) const { return true; }
    // A write failed: the writer thread has stopped writing the take; CloseFile finishes it.
    virtual bool Failed() const { return false; }
    // Waits at most timeoutMs for everything handed to the writer thread to be on disk (tests,
    // and a take that is about to be read). True when nothing is pending.
    virtual bool WaitForDisk(int timeoutMs) const { return true; }
    // Bytes the disk did not keep up with, dropped instead of waiting (the writer logs gaps).
    virtual uint64_t droppedBytes() const { return 0; }
    virtual const std::string& Path() const = 0;
    virtual const char* Extension() const = 0;
    // Whether the stream goes out: PCM writers feed the encoder only then.
    void SetStreaming(bool on) { streaming_ = on; }

  protected:
    bool streaming_ = true;
};

std::unique_ptr<RecordWriter> CreateRecordWriter(const WriterFormat& format, EncoderPath path);
// Identifies the writer a format needs, so that an unchanged choice keeps the writer.
int WriterKind(const WriterFormat& format);

class StreamOnlyWriter : public RecordWriter {
  public:
    explicit StreamOnlyWriter(EncoderPath path) : path_(path) {}
    bool IsOpen() const override { return false; }
    OpenResult OpenFile(const std::string&) override { return OpenResult::kNoFile; }
    void CloseFile() override {}
    void WriteRaw(const uint8_t*, size_t) override {}
    void WriteBlock(const int32_t* block, int count) override;
    void WriteCoded(const uint8_t*, size_t) override {}
    const std::string& Path() const override { return path_name_; }
    const char* Extension() const override { return ".wav"; }

  private:
    EncoderPath path_;
    std::string path_name_;
};

// How long CloseFile waits for the writer thread to finish the take's file before it lets the
// thread finish it alone (a disk that stalls).
constexpr int kCloseWaitMs = 1000;

class WavRecordWriter : public RecordWriter {
  public:
    WavRecordWriter(const WavFormat& format, EncoderPath path, uint64_t takeLimitBytes,
                    size_t queueBytes = TakeQueue::kDefaultCapacity);
    ~WavRecordWriter() override;
    bool IsOpen() const override { return open_; }
    OpenResult OpenFile(const std::string& base) override;
    void CloseFile() override;
    void WriteRaw(const uint8_t* bytes, size_t count) override;
    void WriteBlock(const int32_t* block, int count) override;
    void WriteCoded(const uint8_t*, size_t) override {}
    bool Fits(int count) const override;
    bool Failed() const override { return open_ && queue_->Failed(); }
    bool WaitForDisk(int timeoutMs) const override { return queue_->WaitIdle(timeoutMs); }
    uint64_t droppedBytes() const override { return queue_->droppedBytes(); }
    const std::string& Path() const override { return path_name_; }
    const char* Extension() const override { return ".wav"; }
    const WavFormat& format() const { return format_; }
    // Bytes of the take as handed to the writer thread (header included).
    uint64_t fileBytes() const { return fileBytes_; }
    TakeQueue& queue() { return *queue_; }

    // Header sizes are patched after this many data bytes, so a crash leaves a readable take.
    uint64_t patchInterval() const { return patchInterval_; }

  private:
    void AppendBytes(const uint8_t* bytes, size_t count);

    WavFormat format_;
    EncoderPath path_;
    uint64_t limit_;
    uint64_t patchInterval_;
    std::unique_ptr<TakeQueue> queue_;
    std::string path_name_;
    bool open_ = false;
    uint64_t fileBytes_ = 0;
    std::unique_ptr<uint8_t[]> convert_;  // one engine block as file samples
};

// The file a coded take's bytes go in.
enum class CodedFile {
    kRaw,   // MP2, G.722, AAC as the coder frames it (ADTS)
    kAdts,  // AAC access units of a SIP call, each given an ADTS header
    kG711,  // WAV with the A-law / µ-law format tag
    kFlac,  // "fLaC", STREAMINFO, the coder's frames
    kOpus,  // Ogg pages
};

class EncodedRecordWriter : public RecordWriter {
  public:
    EncodedRecordWriter(const WriterFormat& format, EncoderPath path,
                        size_t queueBytes = TakeQueue::kDefaultCapacity);
    ~EncodedRecordWriter() override;
    bool IsOpen() const override { return open_; }
    OpenResult OpenFile(const std::string& base) override;
    void CloseFile() override;
    void WriteRaw(const uint8_t* bytes, size_t count) override { WriteCoded(bytes, count); }
    void WriteBlock(const int32_t* block, int count) override;
    void WriteCoded(const uint8_t* bytes, size_t count) override;
    bool TakeFrame(const uint8_t* bytes, size_t count) override;
    bool Failed() const override { return open_ && queue_->Failed(); }
    bool WaitForDisk(int timeoutMs) const override { return queue_->WaitIdle(timeoutMs); }
    uint64_t droppedBytes() const override { return queue_->droppedBytes(); }
    const std::string& Path() const override { return path_name_; }
    const char* Extension() const override { return extension_; }
    bool adts() const { return file_ == CodedFile::kAdts; }
    CodedFile file() const { return file_; }

  private:
    // Whether an existing file of this name can be continued by this writer.
    bool CanAppend(int fd, uint64_t size, uint64_t* dataOffset) const;

    EncoderPath path_;
    const char* extension_;
    CodedFile file_ = CodedFile::kRaw;
    int g711Tag_ = 0;
    bool leadingByte_ = false;  // Opus on the RTP kinds: a bit-rate byte before the packet
    AdtsParameters adtsParameters_;
    std::unique_ptr<uint8_t[]> frame_;  // one ADTS frame
    std::unique_ptr<TakeQueue> queue_;
    std::string path_name_;
    bool open_ = false;
};

}  // namespace tavo::recording
