#pragma once
// One connection to the codec's control socket kept open for the requests the event streams
// make ten times a second (the levels, the status). A fresh connection per request costs a
// connect, an accept and a close on both sides, and the codec's message loop watches and drops
// a descriptor each time; this one sends every request down the same socket.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/control_socket.h"

namespace tavo::web {

class ControlLink {
  public:
    ControlLink() = default;
    ~ControlLink();
    ControlLink(const ControlLink&) = delete;
    ControlLink& operator=(const ControlLink&) = delete;

    // Sends `request` and waits at most timeoutMs for its answer. For requests that change
    // nothing only: a connection the codec has closed meanwhile (idle, restart) is opened
    // again and the request sent once more. After a time-out or a bad answer the connection
    // is closed, so a late answer can never be taken for the next request's.
    bool Call(const std::string& className, const platform::ControlMessage& request, int timeoutMs,
              platform::ControlMessage* answer);
    // Gives the codec's place back (the codec serves only a few clients).
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

  private:
    enum class Result { kAnswered, kPeerGone, kFailed };
    Result Exchange(const platform::ControlMessage& request, int64_t deadlineMs,
                    platform::ControlMessage* answer);
    bool Open(const std::string& className, int64_t deadlineMs);

    int fd_ = -1;
    std::vector<uint8_t> wire_;    // the request on the wire, kept between calls
    std::vector<uint8_t> buffer_;  // room for the longest answer, allocated once
};

}  // namespace tavo::web
