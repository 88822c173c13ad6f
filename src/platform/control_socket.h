#pragma once
// The per-user control socket: how instances find each other and exchange window-style
// messages (close, bring to front, external commands, the collector's status record).
// A SOCK_SEQPACKET Unix socket named after the window class, reachable only by the same user.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/message_loop.h"

namespace tavo::platform {

struct ControlMessage {
    uint32_t msg = 0;
    int64_t wParam = 0;
    int64_t lParam = 0;
    std::string data;
};

// Wire form: little-endian header of magic, msg, wParam, lParam and data length, then the data.
constexpr size_t kControlHeaderSize = 28;
constexpr size_t kControlMaxData = 64 * 1024;

// Socket path for a window class name: "$XDG_RUNTIME_DIR/<name>.sock", else under a private
// folder "/tmp/tavo-<uid>". Bytes of the class name outside [A-Za-z0-9._-] (and a leading '.')
// are written as %XX, so every class name gives its own safe file name. Empty when no safe
// folder exists (wrong owner or mode) or the class name is empty.
std::string ControlSocketPath(const std::string& className);

std::vector<uint8_t> EncodeControlMessage(const ControlMessage& m);
// Strict: full header, right magic, data length equal to what follows and at most 64 KiB.
std::optional<ControlMessage> DecodeControlMessage(const uint8_t* p, size_t n);

// True when a server of that class answers connect().
bool ControlEndpointExists(const std::string& className);

// The monotonic clock of the client calls' deadlines, in milliseconds.
int64_t ControlClockMs();
// A client's connection to the server of that class, made without blocking past deadlineMs: a
// non-blocking descriptor, or -1 when nobody listens or the server is another user.
int ConnectControlClient(const std::string& className, int64_t deadlineMs);
// Waits for `events` on a client's descriptor until deadlineMs; false on time-out or error.
bool WaitControlClient(int fd, short events, int64_t deadlineMs);

// Sends one message and waits at most timeoutMs in all for the one-message reply. False when
// nobody listens, the peer is another user, the reply is malformed, or on time-out.
bool SendControlMessage(const std::string& className, const ControlMessage& m, int timeoutMs,
                        ControlMessage* reply = nullptr);

// A client that sends nothing for this long is closed, so silent connections can not hold the
// server's few places.
constexpr int kControlIdleMs = 5000;

class ControlServer {
  public:
    using OnMessage = std::function<ControlMessage(const ControlMessage&)>;  // returns the reply

    explicit ControlServer(int idleLimitMs = kControlIdleMs) : idleLimitMs_(idleLimitMs) {}
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Takes the name over (a stale or live socket of that name is replaced) and serves on
    // `loop`, which must outlive this server. Never blocks the loop: clients are non-blocking,
    // limited in number (when all places are taken, a new client takes the place of the one
    // silent longest), closed when silent past the idle limit, and dropped after a bad or
    // oversized message or when they do not take their reply. When the process runs out of
    // descriptors, the server stops accepting for a second instead of spinning. It uses one
    // loop timer, numbered kControlTimerBase + its listening descriptor.
    bool Listen(const std::string& className, MessageLoop& loop, OnMessage onMessage);
    // Stops serving; removes the socket file only while it is still the one bound here, so an
    // instance that has taken the name over keeps it.
    void Close();
    const std::string& Path() const { return path_; }

    static constexpr uint32_t kControlTimerBase = 0x54430000;

  private:
    struct Client {
        int fd = -1;
        int64_t lastHeardMs = 0;  // connected or last message
    };

    void OnListenReady();
    void OnClientReady(int fd, short revents);
    void DropClient(int fd);
    bool MakeRoom();
    void PauseAccepting(int error);
    void OnTick();
    void StartTimer();

    MessageLoop* loop_ = nullptr;
    OnMessage onMessage_;
    std::string path_;
    int listenFd_ = -1;
    dev_t boundDev_ = 0;
    ino_t boundIno_ = 0;
    std::vector<Client> clients_;
    std::vector<uint8_t> buffer_;
    int idleLimitMs_ = kControlIdleMs;
    uint32_t timerId_ = 0;
    bool acceptPaused_ = false;
    int64_t resumeAtMs_ = 0;
    bool shortageLogged_ = false;  // once until the waiting connections are all taken
    int spareFd_ = -1;             // given up for the log line of a shortage
};

}  // namespace tavo::platform
