#pragma once
// The metadata serial port: bytes read from it travel in-band with the RTP stream, and metadata
// chunks received in-band are written to it once per chunk counter. Reads and writes never
// wait; a writer that is still busy with 16 chunks drops the next one.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "net/metadata_port.h"
#include "platform/serial_port.h"

namespace tavo::monitor {

// What a received metadata extension carries. data points into the extension.
struct MetadataChunk {
    int counter = 0;  // byte 7
    int kind = 0;     // byte 8; 0 is serial data
    const uint8_t* data = nullptr;
    size_t size = 0;  // bytes 5-6, cut to what the extension really holds
};

// Reads the fields of a metadata extension ("TA" header, size, counter, kind, data) of
// `length` bytes. False when it is too short to hold the kind byte. Never reads past length.
bool ParseMetadataExtension(const uint8_t* extension, size_t length, MetadataChunk& chunk);

class SerialMetadata : public net::MetadataPort {
  public:
    static constexpr int kReadSlots = 16;
    static constexpr size_t kReadSlotBytes = 1000;
    static constexpr int kWriteRecords = 16;
    // The largest extension the receive check hands over: its header and 1600 data bytes.
    static constexpr size_t kWriteRecordBytes = 4 + 1600;

    // resolvePath turns the port number into a device path.
    explicit SerialMetadata(std::function<std::string(int)> resolvePath = platform::SerialPortPath);
    ~SerialMetadata() override;

    void Open(const net::SerialSettings& settings) override;
    void Close() override;
    bool IsOpen() const override;
    size_t ReadIntake(uint8_t* dest, size_t capacity) override;
    void WriteReceivedMetadata(const uint8_t* extension, size_t length) override;

    // For tests and the status display.
    int LastMetadataCounter() const;
    int WritesInProgress() const;

  private:
    struct WriteRecord {
        size_t size = 0;
        size_t done = 0;
    };
    struct Buffers {
        uint8_t read[kReadSlots][kReadSlotBytes];
        uint8_t write[kWriteRecords][kWriteRecordBytes];
    };

    void ClearRecordsLocked();
    // Writes what the records still hold, oldest first, as far as the port takes it now.
    void FlushLocked();

    std::function<std::string(int)> resolvePath_;
    mutable std::mutex mutex_;
    platform::SerialPort port_;
    std::unique_ptr<Buffers> buffers_;
    size_t readCount_[kReadSlots] = {};
    int readIndex_ = 0;
    // The records in progress form a ring in the order their writes started, so chunks reach
    // the port in the order they arrived.
    WriteRecord records_[kWriteRecords];
    int firstRecord_ = 0;
    int recordsInProgress_ = 0;
    int lastCounter_ = -1;
};

}  // namespace tavo::monitor
