#pragma once
// One source connection to a streaming server on a non-blocking socket: the name lookup (on a
// helper thread, so the caller never waits for it), the connect, the login and its answer
// advance a step at each Poll; once live, coded blocks go through a send queue of fixed size
// allocated at Open, so a stalled server can neither block the caller nor grow memory.
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "streaming/server_answer.h"
#include "streaming/shout_errors.h"
#include "streaming/source_request.h"

namespace tavo::streaming {

struct LookupState;

// A resolved server address (IPv4 or IPv6).
struct ServerAddress {
    sockaddr_storage addr{};
    socklen_t length = 0;
};

// Non-blocking connect towards `a` with `port`: the socket, or -1 with errno set.
int ConnectNonBlocking(const ServerAddress& a, int port);

class SourceConnection {
  public:
    SourceConnection();
    ~SourceConnection();
    SourceConnection(const SourceConnection&) = delete;
    SourceConnection& operator=(const SourceConnection&) = delete;

    // Starts the lookup and the connect and takes the first steps. kShoutBusy while the login
    // goes on, kShoutConnected when it is already accepted, else the error (kShoutNoConnect
    // for a refused port or a failed lookup).
    int Open(const SourceParams& params, size_t queueBytes);
    // Advances without waiting: kShoutConnected, kShoutBusy or the error that ended it.
    int Poll();
    // Any thread. Queues the block whole (or not at all) and sends what the socket takes.
    // kShoutSuccess; kShoutBusy when the queue has no room for the block (it is dropped);
    // kShoutSocket when the socket failed (the connection is then closed); kShoutUnconnected
    // when not live.
    int Send(const uint8_t* bytes, size_t count);
    void Close();

    bool live() const;
    // The server's answer to the login, for the log ("403 Mountpoint in use").
    std::string answer() const;
    // The address the login went to (valid once connected), for title updates.
    ServerAddress address() const;
    size_t queued() const;
    size_t queueCapacity() const { return queueSize_; }

  private:
    enum class Step { kClosed, kResolving, kConnecting, kLogin, kAnswer, kLive, kFailed };

    int PollLocked();
    int Fail(int error);
    int StartConnect();
    int NextAddress();
    void CloseSocket();
    // Sends from the queue until it is empty or the socket is full; false on a socket error.
    bool Flush();

    mutable std::mutex mutex_;
    Step step_ = Step::kClosed;
    int error_ = kShoutUnconnected;
    SourceParams params_;
    std::shared_ptr<LookupState> lookup_;
    std::vector<ServerAddress> addresses_;
    size_t addressIndex_ = 0;
    int fd_ = -1;
    bool legacy_ = false;  // SOURCE instead of PUT
    std::string request_;
    size_t requestSent_ = 0;
    std::unique_ptr<char[]> answerBuffer_;
    size_t answerBytes_ = 0;
    std::string answer_;
    // Ring of queued bytes.
    std::unique_ptr<uint8_t[]> queue_;
    size_t queueSize_ = 0;
    size_t queueHead_ = 0;
    size_t queueCount_ = 0;
};

}  // namespace tavo::streaming
