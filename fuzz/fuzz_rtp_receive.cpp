// Received datagrams from the fuzzer, fed through the receive store as the receive thread and
// the playout would: the check must never read or write outside the slot, and the store must
// stay within its bounds whatever arrives.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "net/reorder_store.h"

namespace {

using tavo::net::CheckOptions;
using tavo::net::MAXUDPRECMSGSIZE;
using tavo::net::ReceivedStream;
using tavo::net::ReorderStore;

// Checks what the store hands to the serial metadata output.
class BoundedMetadata : public tavo::net::MetadataWriter {
  public:
    void WriteReceivedMetadata(const uint8_t* extension, size_t length) override {
        if (length < 4 || length > 4 + tavo::net::kMaxExtensionData)
            std::abort();
        // Touch every byte so the sanitizers see an out-of-range length.
        uint8_t sum = 0;
        for (size_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + extension[i]);
        last = sum;
    }
    uint8_t last = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ReorderStore* store = [] {
        tavo::LogConfig::SetLevel(0);
        return new ReorderStore;
    }();
    static ReceivedStream stream;
    static BoundedMetadata metadata;
    static uint8_t out[MAXUDPRECMSGSIZE];
    store->Reset();
    stream.Clear();
    if (size < 1)
        return 0;

    const uint8_t mode = data[0];
    CheckOptions options;
    options.raw = (mode & 0x01) != 0;
    options.filterOnPassword = (mode & 0x02) != 0;
    options.passwordSsrc = 0x44332211;
    const bool withWriter = (mode & 0x04) != 0;
    size_t at = 1;

    // Each datagram: 2-byte length (big-endian, cut to what is left), then its bytes; then
    // one control byte that drives the playout side.
    while (at + 2 <= size) {
        size_t length = (size_t{data[at]} << 8) | data[at + 1];
        at += 2;
        length = std::min({length, size - at, MAXUDPRECMSGSIZE});
        const int slot = store->ChooseSlot();
        if (slot < 0 || slot >= tavo::net::kReceiveSlots)
            std::abort();
        std::memcpy(store->Slot(slot), data + at, length);
        at += length;
        store->Check(slot, static_cast<int>(length), options, stream,
                     withWriter ? &metadata : nullptr);
        if (store->Length(slot) < 0 || store->Length(slot) > static_cast<int>(MAXUDPRECMSGSIZE))
            std::abort();
        const int ext = stream.extensionLength.load();
        if (ext < 0 || ext > 4 + tavo::net::kMaxExtensionData)
            std::abort();

        const uint8_t control = at < size ? data[at++] : 0;
        switch (control & 0x07) {
            case 1:
            case 2: {
                const int n = store->TakeNext((control & 0x08) ? nullptr : out);
                if (n < -1 || n > static_cast<int>(MAXUDPRECMSGSIZE))
                    std::abort();
                break;
            }
            case 3:
                if (store->FillCount() < tavo::net::kReceiveSlots)
                    store->AddPlaceholder();
                break;
            case 4:
                if (control == 0xFC)
                    store->Reset();
                break;
            default:
                break;
        }
        const int fill = store->FillCount();
        if (fill < 0 || fill > tavo::net::kReceiveSlots)
            std::abort();
    }

    // The playout drains what is left; a gap can keep a packet waiting for many calls, so
    // only a bounded number is made here.
    for (int i = 0; i < 2 * tavo::net::kReceiveSlots && store->FillCount() > 0; ++i) {
        const int n = store->TakeNext(out);
        if (n < -1 || n > static_cast<int>(MAXUDPRECMSGSIZE))
            std::abort();
    }
    store->Reset();
    if (store->FillCount() != 0)
        std::abort();
    return 0;
}
