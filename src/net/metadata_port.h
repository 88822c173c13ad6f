#pragma once
// The serial metadata port as the transport uses it: bytes read from the port go out in-band
// with the RTP stream; metadata received in-band is written to the port.
#include <cstddef>
#include <cstdint>

#include "net/reorder_store.h"

namespace tavo::net {

struct SerialSettings {
    int comPort = 0;  // 0: no port
    int baudRate = 4800;
    int dataBits = 8;
    int parity = 0;
    int stopBits = 1;
};

class MetadataPort : public MetadataWriter {
  public:
    // Opens the port (closing an open one first); the last metadata counter becomes -1. Only
    // logs when the port cannot be opened.
    virtual void Open(const SerialSettings& settings) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // Read intake: at most one read of what has arrived, never waiting. Returns the bytes
    // copied to dest (at most capacity), 0 when nothing arrived or no port is open.
    virtual size_t ReadIntake(uint8_t* dest, size_t capacity) = 0;
};

// The objects a multicast receiver prepares (built, never sent).
class SnmpObjects {
  public:
    virtual ~SnmpObjects() = default;
    virtual void Create() = 0;
    virtual void Free() = 0;
};

}  // namespace tavo::net
