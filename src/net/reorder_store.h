#pragma once
// The receive store: 256 slots of one datagram each, the slot sequence table, the window of
// the last four sequence numbers handed out and the checks that turn a datagram into a stored
// RTP payload. The owner (JUDPAudio) holds its lock around every call except FillCount.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "net/net_kinds.h"
#include "net/received_stream.h"

namespace tavo::net {

// Receives metadata extensions found by the check (the serial metadata output).
class MetadataWriter {
  public:
    virtual ~MetadataWriter() = default;
    // extension: the 4-byte extension header and its data; length in bytes.
    virtual void WriteReceivedMetadata(const uint8_t* extension, size_t length) = 0;
};

struct CheckOptions {
    bool raw = false;  // raw kinds: no RTP parsing
    bool filterOnPassword = false;
    uint32_t passwordSsrc = 0;
};

class ReorderStore {
  public:
    // Slot sequence entry values.
    static constexpr int32_t kFree = 0;
    static constexpr int32_t kPlaceholder = -1;

    ReorderStore();

    // The slot a new datagram goes into: the first free slot; when all are in use the slot
    // with the oldest sequence number, or slot 0 when none qualifies. Its entry becomes free.
    int ChooseSlot();
    uint8_t* Slot(int index) {
        return slots_.get() + static_cast<size_t>(index) * MAXUDPRECMSGSIZE;
    }
    const uint8_t* Slot(int index) const {
        return slots_.get() + static_cast<size_t>(index) * MAXUDPRECMSGSIZE;
    }

    // Checks the datagram of `length` bytes stored in slot `index`: strips the RTP header
    // (moving the payload to the slot's start), records the SSRC, payload type and extension
    // in `stream`, hands a metadata extension to `metadata` (may be null), drops duplicates
    // and sets the slot's entry. Returns true when the datagram is accepted.
    bool Check(int index, int length, const CheckOptions& options, ReceivedStream& stream,
               MetadataWriter* metadata);

    // Index of the oldest slot (a placeholder first), -1 when all are free.
    int OldestSlot() const;
    // Hands out the next packet in sequence order: copies its payload to dest (when not null)
    // and returns its length; 0 when the store is empty; -1 when the expected packet is
    // missing or a placeholder was taken.
    int TakeNext(uint8_t* dest);
    // The first free slot becomes a placeholder.
    void AddPlaceholder();
    // Non-zero entries; read without the lock.
    int FillCount() const;
    // All entries free, the window and the raw counter to 0.
    void Reset();

    // For tests and the status display.
    int32_t Entry(int index) const { return seq_[index].load(std::memory_order_relaxed); }
    int Length(int index) const { return length_[index]; }
    uint16_t Window(int i) const { return window_[i]; }

  private:
    std::unique_ptr<uint8_t[]> slots_;  // kReceiveSlots × MAXUDPRECMSGSIZE
    std::atomic<int32_t> seq_[kReceiveSlots];
    int32_t length_[kReceiveSlots] = {};
    uint16_t window_[4] = {};
    uint32_t rawCounter_ = 0;
};

}  // namespace tavo::net
