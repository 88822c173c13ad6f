/*
 * Holds received RTP datagrams in fixed slots until the playout takes them in sequence order. The
 * receive side gets a slot from ChooseSlot and fills it. Check then validates the header, records
 * SSRC, payload type and extension, moves the payload to the slot's start and stores the sequence
 * number plus one as the slot's entry. TakeNext hands out the oldest entry, using the last four
 * played numbers to skip late packets and report missing ones as -1.
 */
#include "net/reorder_store.h"

#include <algorithm>
#include <cstring>

#include "core/log.h"

namespace tavo::net {

namespace {

constexpr int kRtpHeader = 12;
// The MPEG audio header that precedes an MP2 payload (payload type 14).
constexpr int kMpegAudioHeader = 4;
constexpr int kPayloadTypeMpa = 14;

uint16_t ReadBe16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t ReadLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// A packet that arrives this far behind the expected number is late (too old to play); one
// that is ahead by at most half the sequence space means the expected packet is missing.
bool IsLate(uint16_t seq, uint16_t expected) {
    // Example: expected 5 and seq 3 give k = -2, which is late. Seq 65534 gives k = 65529, a
    // wrapped number behind 5, which is also late. Seq 7 gives k = 2, which is ahead.
    const int k = static_cast<int>(seq) - static_cast<int>(expected);
    return (k > -0x8000 && k < 0) || k > 0x8000;
}

}  // namespace

ReorderStore::ReorderStore() : slots_(new uint8_t[kReceiveSlots * MAXUDPRECMSGSIZE]()) {
    for (auto& entry : seq_) entry.store(kFree, std::memory_order_relaxed);
}

// Takes the first free slot. With none free, the oldest entry is overwritten, so a full store
// drops its oldest packet. Clearing the entry keeps a slot being filled out of TakeNext's reach.
int ReorderStore::ChooseSlot() {
    int index = -1;
    for (int i = 0; i < kReceiveSlots; ++i) {
        if (seq_[i].load(std::memory_order_relaxed) == kFree) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        index = OldestSlot();
        if (index < 0)
            index = 0;
    }
    seq_[index].store(kFree, std::memory_order_relaxed);
    length_[index] = 0;
    return index;
}

bool ReorderStore::Check(int index, int length, const CheckOptions& options, ReceivedStream& stream,
                         MetadataWriter* metadata) {
    if (index < 0 || index >= kReceiveSlots)
        return false;
    const int len = std::clamp(length, 0, static_cast<int>(MAXUDPRECMSGSIZE));
    uint8_t* slot = Slot(index);

    // Raw mode skips all header checks and numbers packets itself, with stored values running 1 to
    // 65535 and wrapping back to 1.
    if (options.raw) {
        seq_[index].store(static_cast<int32_t>(rawCounter_ + 1), std::memory_order_relaxed);
        rawCounter_ = (rawCounter_ + 1) % 65535;
        length_[index] = len;
        stream.packetsAccepted.fetch_add(1, std::memory_order_relaxed);
        return true;
    }

    auto reject = [&stream] {
        stream.packetsRejected.fetch_add(1, std::memory_order_relaxed);
        return false;
    };

    if (len < kRtpHeader) {
        // Not even a fixed header: nothing of it can be read.
        Log("RTP check error ! header size don't match: %d,%d", kRtpHeader, len);
        return reject();
    }

    // The SSRC is read as little-endian bytes, as Peer::ssrc holds it. The password filter rejects
    // a packet before anything of it is recorded.
    const uint32_t ssrc = ReadLe32(slot + 8);
    if (options.filterOnPassword && ssrc != options.passwordSsrc)
        return reject();

    stream.ssrc.store(ssrc, std::memory_order_relaxed);
    const uint8_t b0 = slot[0];
    if ((b0 & 0xC0) != 0x80) {
        Log("RTP check error ! RTP not version 2");
        return reject();
    }

    stream.extensionPresent.store(false, std::memory_order_relaxed);
    const int payloadType = slot[1] & 0x7F;
    stream.payloadType.store(payloadType, std::memory_order_relaxed);
    // Example: byte 0 0x91 (version 2, extension, one CSRC), payload type 14 and a one-word
    // extension give 12 + 4 + 4 + 4 + 4 = 28 bytes before the payload.
    int header = kRtpHeader + 4 * (b0 & 0x0F);
    if (payloadType == kPayloadTypeMpa)
        header += kMpegAudioHeader;

    if (b0 & 0x10) {
        if (len >= kRtpHeader + 4) {
            const uint8_t* ext = slot + kRtpHeader;
            const int words = ReadBe16(ext + 2);
            // The length word counts 32-bit words after the extension's 4-byte header. The kept
            // data is capped so it fits stream.extension.
            const int dataLength = std::min(4 * words, kMaxExtensionData);
            // Only the bytes that arrived are kept; a truncated extension fails the size test
            // below anyway.
            const int copied = std::min(4 + dataLength, len - kRtpHeader);
            std::memcpy(stream.extension, ext, static_cast<size_t>(copied));
            stream.extensionLength.store(copied, std::memory_order_relaxed);
            stream.extensionPresent.store(true, std::memory_order_relaxed);
            header += 4 + dataLength;
            // A one-word TA extension updates the remembered format code, while a longer TA
            // extension goes to the metadata writer.
            if (ext[0] == 'T' && ext[1] == 'A' && words == 1 && copied >= 5)
                stream.formatCode.store(ext[4], std::memory_order_relaxed);
            if (metadata && ext[0] == 'T' && ext[1] == 'A' && words >= 2)
                metadata->WriteReceivedMetadata(stream.extension, static_cast<size_t>(copied));
        } else {
            // Too short to hold the extension header: the added 4 bytes make the header at least
            // 16 bytes, longer than the packet, so it is rejected below.
            header += 4;
        }
    }

    if (header > len) {
        Log("RTP check error ! header size don't match: %d,%d", header, len);
        return reject();
    }

    const int payload = len - header;
    const uint16_t seq = ReadBe16(slot + 2);
    std::memmove(slot, slot + header, static_cast<size_t>(payload));
    length_[index] = payload;

    // Because the entry is the sequence number plus one, it is never below 1. A second copy of a
    // stored number is accepted but leaves its slot free, keeping the first copy.
    const int32_t value = static_cast<int32_t>(seq) + 1;
    bool duplicate = false;
    for (int i = 0; i < kReceiveSlots; ++i) {
        if (i != index && seq_[i].load(std::memory_order_relaxed) == value) {
            duplicate = true;
            break;
        }
    }
    seq_[index].store(duplicate ? kFree : value, std::memory_order_relaxed);
    LogAt(3, "rtp.seq=%d", duplicate ? -1 : static_cast<int>(seq));
    stream.packetsAccepted.fetch_add(1, std::memory_order_relaxed);
    return true;
}

int ReorderStore::OldestSlot() const {
    bool nearWrap = false;
    for (int i = 0; i < kReceiveSlots; ++i) {
        const int32_t entry = seq_[i].load(std::memory_order_relaxed);
        // A negative entry is returned at once, so TakeNext reports it before any packet.
        if (entry < 0)
            return i;
        if (entry > 0xEFFF)
            nearWrap = true;
    }
    int best = -1;
    int64_t bestKey = 0;
    for (int i = 0; i < kReceiveSlots; ++i) {
        const int32_t entry = seq_[i].load(std::memory_order_relaxed);
        if (entry == kFree)
            continue;
        // Once numbers near the wrap are present, the small (wrapped) ones count as newer.
        const int64_t key = (entry < 0x7FFF && nearWrap) ? int64_t{entry} + 0x10000 : entry;
        if (best < 0 || key < bestKey) {
            best = i;
            bestKey = key;
        }
    }
    return best;
}

int ReorderStore::TakeNext(uint8_t* dest) {
    const int a = OldestSlot();
    if (a < 0)
        return 0;
    const int32_t entry = seq_[a].load(std::memory_order_relaxed);
    if (entry < 0) {
        seq_[a].store(kFree, std::memory_order_relaxed);
        return -1;
    }

    // The gap logic applies only when the last four played numbers form a run; expected is the
    // number after it. After Reset the zeros form no run, so the first packets go out in store
    // order and fill the window.
    const uint16_t w0 = window_[0], w1 = window_[1], w2 = window_[2], w3 = window_[3];
    window_[0] = w1;
    window_[1] = w2;
    window_[2] = w3;
    const bool consecutive = static_cast<uint16_t>(w1 - w0) == 1 &&
                             static_cast<uint16_t>(w2 - w0) == 2 &&
                             static_cast<uint16_t>(w3 - w0) == 3;
    const uint16_t expected = static_cast<uint16_t>(w0 + 4);
    LogAt(3, "seqln=%d", static_cast<int>(entry));

    auto handOut = [this, dest](int slot) {
        const int length = length_[slot];
        if (dest && length > 0)
            std::memcpy(dest, Slot(slot), static_cast<size_t>(length));
        seq_[slot].store(kFree, std::memory_order_relaxed);
        return length;
    };

    const uint16_t seq = static_cast<uint16_t>(entry - 1);
    if (consecutive && seq != expected) {
        // The expected packet counts as played whether it comes or not.
        window_[3] = expected;
        // Example: with window 10 to 13 and oldest 16, the call returns -1 and keeps 16. The next
        // call expects 15 and returns -1 again. The third expects 16 and hands it out.
        if (!IsLate(seq, expected))
            return -1;  // ahead: the expected packet is missing
        seq_[a].store(kFree, std::memory_order_relaxed);
        // Late packets are dropped one by one until the expected number, a packet ahead of it, or
        // a free or negative entry ends the search.
        for (;;) {
            const int b = OldestSlot();
            if (b < 0)
                return -1;
            const int32_t next = seq_[b].load(std::memory_order_relaxed);
            if (next <= 0)
                return -1;
            const uint16_t nextSeq = static_cast<uint16_t>(next - 1);
            if (nextSeq == expected)
                return handOut(b);
            if (!IsLate(nextSeq, expected))
                return -1;
            seq_[b].store(kFree, std::memory_order_relaxed);
        }
    }

    window_[3] = seq;
    return handOut(a);
}

// With every slot in use, no placeholder is added.
void ReorderStore::AddPlaceholder() {
    for (int i = 0; i < kReceiveSlots; ++i) {
        if (seq_[i].load(std::memory_order_relaxed) == kFree) {
            length_[i] = 0;
            seq_[i].store(kPlaceholder, std::memory_order_relaxed);
            return;
        }
    }
}

int ReorderStore::FillCount() const {
    int count = 0;
    for (const auto& entry : seq_) {
        if (entry.load(std::memory_order_relaxed) != kFree)
            ++count;
    }
    return count;
}

// Lengths stay as they are, since ChooseSlot clears a slot's length when handing it out.
void ReorderStore::Reset() {
    for (auto& entry : seq_) entry.store(kFree, std::memory_order_relaxed);
    std::fill(std::begin(window_), std::end(window_), uint16_t{0});
    rawCounter_ = 0;
}

}  // namespace tavo::net
