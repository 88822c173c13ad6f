#pragma once
// The streaming-server source of the Icecast (0) and Shoutcast (2) kinds: the connect step
// with its settings checks and the wait for the server, the coded blocks of the main encoder,
// the title of the live event as the stream's "song", and the disconnect. Main thread, except
// SendToServer, which the capture side may call from its own thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "codecs/main_encoder.h"
#include "platform/message_loop.h"
#include "streaming/source_connection.h"
#include "streaming/title_request.h"

namespace tavo::streaming {

constexpr uint32_t kTimerTitleRequest = 6101;  // time-out of a title update
constexpr uint32_t kTimerTitleAgain = 6102;    // the title once more after the first second
constexpr int kConnectPolls = 40;
constexpr uint32_t kConnectPollMs = 200;
constexpr uint32_t kTitleTimeoutMs = 3000;
constexpr const char* kStreamUrl = "https://tavo.example/studio";
constexpr const char* kStreamGenre = "Live Radio";

struct StreamConfig {
    std::string server;
    std::string failover;
    std::string password;
    std::string mount;
    std::string user;
    std::string description;
    int protocol = 0;
    int encoder = 0;
    int bitrateKbps = 0;  // of the coded stream
};

// The settings a connect would use, or the step that refuses them; exposed for tests.
struct SourceSetup {
    bool ok = false;
    SourceParams params;
};
SourceSetup SetUpSource(const StreamConfig& config, bool backup);

class StreamingSource : public codecs::StreamingOutput {
  public:
    explicit StreamingSource(platform::MessageLoop& loop);
    ~StreamingSource() override;

    // Called once per poll while a connect waits (the connecting indication steps).
    void SetConnectingStep(std::function<void()> step) { connectingStep_ = std::move(step); }

    // The connect step: 0 live, 1 not. `title` is the live event's title.
    int Connect(const StreamConfig& config, bool backup, const std::string& title);
    // Ends a live connection or a connect that waits.
    void Disconnect();
    // The title as the stream's "song": kept, and sent when live.
    void UpdateTitle(const std::string& title);

    bool SendToServer(const uint8_t* bytes, size_t count) override;

    bool Connecting() const { return connecting_; }
    // Logged in and the socket still good.
    bool Live() const { return live_ && !lost_.load(); }
    // Was live, and the socket failed since: the server is gone (Disconnect clears it).
    bool Lost() const { return live_ && lost_.load(); }
    // Whether a connection object exists (connecting or live, lost included).
    bool Active() const { return connecting_ || live_; }
    // The reconnect that is planned after a loss, for the status: `dueTick` when it starts
    // (the tick count); cleared by a connect or by ClearRetry.
    void NoteRetry(uint32_t dueTick);
    void ClearRetry() { retryPlanned_ = false; }
    // Whole seconds until the planned reconnect (rounded up), or -1 when none is planned.
    int RetryInSec(uint32_t now) const;
    // The connect indicator: the last send (or connect) succeeded.
    bool IndicatorOn() const { return indicator_.load(); }
    uint64_t BytesSent() const { return bytesSent_.load(); }
    std::string LastFailure() const;
    // "live", "stalled", "connecting", "not connected, retrying in 4 s", "off".
    std::string StateText() const;
    // For the headless status line.
    std::string StatusText() const;

  private:
    void SetIndicator(bool on, const std::string& why);
    void SendTitle(bool atConnect);
    void WatchFirstSecond();

    platform::MessageLoop& loop_;
    SourceConnection connection_;
    TitleUpdate titleRequest_;
    SourceParams params_;
    std::string title_;
    std::function<void()> connectingStep_;
    bool connecting_ = false;
    bool cancelled_ = false;
    bool live_ = false;
    std::atomic<bool> lost_{false};  // written by SendToServer's thread
    bool retryPlanned_ = false;
    uint32_t retryDue_ = 0;
    uint64_t firstSecondBytes_ = 0;
    std::atomic<bool> indicator_{false};
    std::atomic<uint64_t> bytesSent_{0};
    mutable std::mutex failureMutex_;
    std::string lastFailure_;
};

}  // namespace tavo::streaming
