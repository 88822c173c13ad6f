#pragma once
// The codec's side of the collector channel: one connection to the socket of the class
// "TavoRemoteCollector", kept open and reopened when the collector is gone. A record is one
// datagram (copied by the kernel), so sending never waits: a collector that cannot take it at
// once loses it. Only a collector of the same user gets records.
#include <cstdint>
#include <string>

#include "monitor/status_record.h"

namespace tavo::monitor {

class CollectorLink {
  public:
    enum class Result { kSent, kNoCollector, kBusy, kOtherUser };

    CollectorLink() = default;
    ~CollectorLink() { Close(); }
    CollectorLink(const CollectorLink&) = delete;
    CollectorLink& operator=(const CollectorLink&) = delete;

    Result Send(uint32_t ssrc, const StatusRecordBytes& record);
    void Close();
    bool Open() const { return fd_ >= 0; }

  private:
    Result Connect();
    // Takes the collector's replies; false when it has closed the connection.
    bool Drain();

    int fd_ = -1;
};

}  // namespace tavo::monitor
