#pragma once
// The transport as the payload dispatch sees it.
#include <cstdint>

namespace tavo::net {

class PacketSource {
  public:
    virtual ~PacketSource() = default;
    // The reorder store's take next (under the transport's lock).
    virtual int TakeNext(uint8_t* dest) = 0;
    virtual void ResetReceiveSlots() = 0;
    virtual void LineEvent(int code) = 0;
    virtual bool IsServer() const = 0;
    // The sending-enabled flag: the sender's packets reach the peers.
    virtual void EnableSending() = 0;
    virtual void SetBuffering(bool on) = 0;
};

}  // namespace tavo::net
