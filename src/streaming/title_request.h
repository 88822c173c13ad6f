#pragma once
// One title update in flight: a short HTTP exchange with the server on a non-blocking socket
// that the message loop advances, ended by the answer, an error or a time-out. The request
// holds the password, so neither it nor its URL is ever logged.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/message_loop.h"
#include "streaming/source_connection.h"

namespace tavo::streaming {

class TitleUpdate {
  public:
    // ok: the server answered 200; text: its status text or why it failed.
    using Done = std::function<void(bool ok, const std::string& text)>;

    TitleUpdate(platform::MessageLoop& loop, uint32_t timeoutTimerId)
        : loop_(loop), timerId_(timeoutTimerId), buffer_(new char[kMaxAnswerBytes]) {}
    ~TitleUpdate() { Cancel(); }
    TitleUpdate(const TitleUpdate&) = delete;
    TitleUpdate& operator=(const TitleUpdate&) = delete;

    // Ends a request still in flight (without calling its Done) and starts this one. Done is
    // called on the loop thread, never from inside Start.
    void Start(const ServerAddress& address, int port, std::string request, uint32_t timeoutMs,
               Done done);
    void Cancel();
    bool busy() const { return fd_ >= 0; }

  private:
    void Step();
    void Finish(bool ok, const std::string& text);

    platform::MessageLoop& loop_;
    uint32_t timerId_;
    int fd_ = -1;
    bool connected_ = false;
    std::string request_;
    size_t sent_ = 0;
    std::unique_ptr<char[]> buffer_;
    size_t received_ = 0;
    Done done_;
};

}  // namespace tavo::streaming
