/*
 * Bridges one serial port and the in-band metadata of the stream. Open sets the port up from the
 * settings. ReadIntake pulls up to one slot of bytes from the port. WriteReceivedMetadata parses
 * each received extension, skips repeated counters and queues serial-data chunks in a ring of
 * write records. Every public method holds one mutex. ReadIntake and WriteReceivedMetadata both
 * call FlushLocked first, so queued output moves on whenever either path runs.
 */
#include "monitor/serial_metadata.h"

#include <errno.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/log.h"

namespace tavo::monitor {

namespace {

// Fixed byte offsets in the extension; the data starts at byte 9, so a shorter extension is
// rejected.
constexpr size_t kSizeOffset = 5;
constexpr size_t kCounterOffset = 7;
constexpr size_t kKindOffset = 8;
constexpr size_t kDataOffset = 9;

// The stop-bits code of the port state: 0 for one stop bit, 2 for two.
int StopBitsCode(int stopBits) {
    return stopBits == 1 ? 0 : 2;
}

}  // namespace

bool ParseMetadataExtension(const uint8_t* extension, size_t length, MetadataChunk& chunk) {
    if (!extension || length < kDataOffset)
        return false;
    // Big-endian 16-bit size: bytes 0x01, 0x40 give 320; with length 100 the chunk is cut to 100 -
    // 9 = 91 bytes.
    size_t size = (static_cast<size_t>(extension[kSizeOffset]) << 8) | extension[kSizeOffset + 1];
    chunk.counter = extension[kCounterOffset];
    chunk.kind = extension[kKindOffset];
    chunk.data = extension + kDataOffset;
    chunk.size = std::min(size, length - kDataOffset);
    return true;
}

// The buffers take 16 × 1000 + 16 × 1604 = 41664 bytes, so they live on the heap rather than
// inside the object.
SerialMetadata::SerialMetadata(std::function<std::string(int)> resolvePath)
    : resolvePath_(std::move(resolvePath)), buffers_(std::make_unique<Buffers>()) {}

SerialMetadata::~SerialMetadata() {
    // Close takes the mutex itself, so nothing here may already hold it.
    Close();
}

void SerialMetadata::Open(const net::SerialSettings& settings) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Forgetting the counter lets the first chunk after a reopen through, because -1 never equals
    // a counter byte (0 to 255).
    lastCounter_ = -1;
    readIndex_ = 0;
    // The port is closed and the queue cleared before anything can fail, so every early return
    // below leaves a closed port and no pending writes.
    port_.Close();
    ClearRecordsLocked();
    // Port number 0 means no metadata port; the object stays closed.
    if (settings.comPort == 0)
        return;
    // Without a resolver an empty path goes to Open.
    const std::string path = resolvePath_ ? resolvePath_(settings.comPort) : std::string();
    if (!port_.Open(path)) {
        Log("Can not open Comm port:%s", path.c_str());
        return;
    }
    platform::SerialState state;
    // The state is read before configuring only to log what the port had.
    if (!port_.ReadState(state)) {
        Log("Can not get Comm state of:%s", path.c_str());
        port_.Close();
        return;
    }
    Log("Comm port from config:%d,%d,%d,%d", state.baudRate, state.dataBits, state.parity,
        StopBitsCode(state.stopBits));
    // Reading the state again after Configure logs the values the port really took.
    if (!port_.Configure(settings.baudRate, settings.dataBits, settings.parity,
                         settings.stopBits) ||
        !port_.ReadState(state)) {
        Log("Can not set Comm state of:%s", path.c_str());
        port_.Close();
        return;
    }
    Log("Comm port initialized successfully:%d,%d,%d,%d", state.baudRate, state.dataBits,
        state.parity, StopBitsCode(state.stopBits));
}

void SerialMetadata::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    port_.Close();
    ClearRecordsLocked();
}

bool SerialMetadata::IsOpen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return port_.IsOpen();
}

int SerialMetadata::LastMetadataCounter() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastCounter_;
}

int SerialMetadata::WritesInProgress() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return recordsInProgress_;
}

size_t SerialMetadata::ReadIntake(uint8_t* dest, size_t capacity) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!port_.IsOpen())
        return 0;
    FlushLocked();
    // A caller that only drains the port passes no destination; the bytes are dropped.
    size_t want = dest ? std::min(kReadSlotBytes, capacity) : kReadSlotBytes;
    // A destination with zero capacity returns before any read.
    if (want == 0)
        return 0;
    uint8_t* slot = buffers_->read[readIndex_];
    ssize_t n = port_.Read(slot, want);
    if (n < 0) {
        Log("Read file error:%d", errno);
        return 0;
    }
    // A read of zero bytes is recorded too, but the slot index does not move, so the slot is
    // reused.
    readCount_[readIndex_] = static_cast<size_t>(n);
    if (n == 0)
        return 0;
    // The 16 slots rotate, and each successful read overwrites the oldest one.
    readIndex_ = (readIndex_ + 1) % kReadSlots;
    Log("Received %d bytes", static_cast<int>(n));
    if (dest)
        std::memcpy(dest, slot, static_cast<size_t>(n));
    return static_cast<size_t>(n);
}

void SerialMetadata::WriteReceivedMetadata(const uint8_t* extension, size_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!port_.IsOpen())
        return;
    FlushLocked();
    MetadataChunk chunk;
    if (!ParseMetadataExtension(extension, length, chunk))
        return;
    // The sender repeats every chunk in four packets with the same counter.
    if (chunk.counter == lastCounter_)
        return;
    // The counter is stored before the kind check, so repeats of non-serial chunks are skipped as
    // well.
    lastCounter_ = chunk.counter;
    if (chunk.kind != 0 || chunk.size == 0)
        return;
    if (recordsInProgress_ == kWriteRecords)
        return;  // a busy writer drops metadata rather than wait
    // Records go at the end of the ring: with firstRecord_ 14 and 3 in progress, the new one takes
    // (14 + 3) % 16 = 1.
    const int index = (firstRecord_ + recordsInProgress_) % kWriteRecords;
    const size_t size = std::min(chunk.size, kWriteRecordBytes);
    Log("COM: transmitting %d bytes of metadata to Comm port", static_cast<int>(size));
    std::memcpy(buffers_->write[index], chunk.data, size);
    records_[index] = WriteRecord{size, 0};
    ++recordsInProgress_;
    // Flushing at once starts the new record without waiting for the next read or chunk.
    FlushLocked();
}

void SerialMetadata::ClearRecordsLocked() {
    for (WriteRecord& r : records_) r = WriteRecord{};
    firstRecord_ = 0;
    recordsInProgress_ = 0;
}

void SerialMetadata::FlushLocked() {
    while (recordsInProgress_ > 0) {
        WriteRecord& r = records_[firstRecord_];
        ssize_t n = port_.Write(buffers_->write[firstRecord_] + r.done, r.size - r.done);
        if (n == 0)
            return;  // the port takes nothing now; the rest goes at a later call
        // A failed write ends the record as a failed overlapped write would: its bytes are lost.
        r.done = n < 0 ? r.size : r.done + static_cast<size_t>(n);
        // A partial write loops back to send the rest of the same record, so records never
        // interleave.
        if (r.done < r.size)
            continue;
        r = WriteRecord{};
        firstRecord_ = (firstRecord_ + 1) % kWriteRecords;
        --recordsInProgress_;
    }
}

}  // namespace tavo::monitor
