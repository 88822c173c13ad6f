#pragma once
// One SRT link on its own thread. The codec's transport sends its RTP packets to the link's
// loopback port and receives the link's packets on its own, so the playout, the time-outs and
// the failover run exactly as for an RTP peer; the link turns the coded frames into a transport
// stream for the far side and the far side's stream back into packets. Nothing here blocks the
// caller: Start and Stop only start and join the thread.
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "srt/srt_stats.h"
#include "srt/srt_target.h"

namespace tavo::srt {

// What the link tells the rest of the codec; called on the link's thread.
class SrtLinkHooks {
  public:
    virtual ~SrtLinkHooks() = default;
    // A calling or rendezvous link broke or could not be made (once per loss).
    virtual void LinkLost() = 0;
    // The received stream was refused (damaged, or a kind the codec does not decode).
    virtual void StreamRefused(const std::string& why) = 0;
};

struct SrtLinkConfig {
    SrtTarget target;
    std::string passphrase;  // empty: no encryption
    std::string streamId;    // empty: none
    int latencyMs = 120;
    std::string serviceName;   // the station's description
    std::string providerName;  // the program's name
};

class SrtLink {
  public:
    SrtLink(const SrtLinkConfig& config, SrtLinkHooks& hooks);
    ~SrtLink();
    SrtLink(const SrtLink&) = delete;
    SrtLink& operator=(const SrtLink&) = delete;

    // Opens the loopback socket the codec's transport talks to; its port, 0 on failure.
    int OpenLoopback();
    // Starts the thread; codecPort: the local port the codec's transport receives on.
    bool Start(int codecPort);
    void Stop();

    const SrtStatistics& statistics() const { return stats_; }
    // The far side's address once connected ("" before).
    std::string PeerText() const;
    const SrtLinkConfig& config() const { return config_; }

  private:
    struct Worker;
    friend struct Worker;

    SrtLinkConfig config_;
    SrtLinkHooks& hooks_;
    SrtStatistics stats_;
    int loopbackFd_ = -1;
    int codecPort_ = 0;
    std::atomic<bool> running_{false};
    std::thread thread_;
    mutable std::mutex peerLock_;
    std::string peer_;
    std::unique_ptr<Worker> worker_;
};

}  // namespace tavo::srt
