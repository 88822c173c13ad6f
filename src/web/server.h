#pragma once
// The codec's web server: the page, the JSON API and the event stream, on threads of its own.
// It reaches the codec only through the codec's control socket, with the requests tavoctl
// sends, so it never touches the application's state and a slow client never slows the loop.
#include <cstdint>
#include <memory>
#include <string>

namespace tavo::web {

// The limits of one server.
struct WebLimits {
    int maxClients = 32;        // requests in progress and event streams; more get 503
    int headerSeconds = 10;     // from accept (or a request line) to the end of the headers
    int bodySeconds = 30;       // to the end of a request's body
    int keepAliveSeconds = 60;  // an idle kept-alive connection is closed after this
    int maxConnections = 0;     // 0: from the descriptor limit (at most 1000)
};

class WebServer {
  public:
    WebServer();
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    enum class Start { kOff, kRunning, kFailed };
    // Reads [Web] from the studio.ini at iniPath and serves when Listen= is set; kFailed with
    // the reason (the address in use, a key that can not be read) in `problem`.
    Start Begin(const std::string& className, const std::string& iniPath, std::string* problem,
                const WebLimits& limits = {});
    // Ends every stream and connection; safe to call twice.
    void Stop();
    // The port it listens on (0 when not running).
    uint16_t Port() const;

    struct Impl;  // the daemon's state, shared with its callbacks

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavo::web
