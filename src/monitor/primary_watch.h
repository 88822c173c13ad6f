#pragma once
// While a receiver plays its backup after a link time-out, the primary group (or source) is
// joined on a socket of its own: its datagrams are counted, nothing is played. Once it has been
// heard for the restored period without a gap of more than a second, the restored event takes
// the receiver back to it.
#include <cstdint>
#include <string>

#include "platform/message_loop.h"

namespace tavo::monitor {

// The timing rule, on the arrival times it is given.
class PrimaryHearing {
  public:
    explicit PrimaryHearing(uint32_t periodMs = 0) : periodMs_(periodMs) {}
    // One datagram at `now`; true once (at this datagram) when the run of datagrams without a
    // gap over 1 s has lasted the period.
    bool Datagram(uint32_t now);
    uint32_t count() const { return count_; }

  private:
    uint32_t periodMs_;
    bool any_ = false;
    bool fired_ = false;
    uint32_t runStart_ = 0;
    uint32_t last_ = 0;
    uint32_t count_ = 0;
};

class PrimaryWatch {
  public:
    explicit PrimaryWatch(platform::MessageLoop& loop) : loop_(loop) {}
    ~PrimaryWatch() { Stop(); }
    PrimaryWatch(const PrimaryWatch&) = delete;
    PrimaryWatch& operator=(const PrimaryWatch&) = delete;

    // Joins the group of a multicast receive server text ("[SOURCE,]GROUP:PORT"); when heard,
    // posts (msg, wParam, lParam) once. False when the text names no group or the socket
    // cannot be set up (logged).
    bool Start(const std::string& serverText, uint32_t periodMs, uint32_t msg, uintptr_t wParam,
               intptr_t lParam);
    void Stop();
    bool Running() const { return fd_ >= 0; }
    uint32_t count() const { return hearing_.count(); }

  private:
    void OnReadable();

    platform::MessageLoop& loop_;
    int fd_ = -1;
    PrimaryHearing hearing_;
    uint32_t msg_ = 0;
    uintptr_t wParam_ = 0;
    intptr_t lParam_ = 0;
};

}  // namespace tavo::monitor
