#pragma once
// The datagram transport under every RTP-based connection: one IPv4 and one IPv6 socket per
// interface, up to 16 peers, a receive thread that drains the sockets into the reorder store,
// the fan-out send, DSCP marking and the line events that tell the main window a link failed.
#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "core/station_kind.h"
#include "net/interfaces.h"
#include "net/metadata_port.h"
#include "net/packet_source.h"
#include "net/peer.h"
#include "net/received_stream.h"
#include "net/reorder_store.h"
#include "net/rtp_sender.h"
#include "platform/message_loop.h"

namespace tavo::net {

// What the socket layer asks of the rest of the codec. Called on the receive thread (with
// the lock held) unless noted.
class TransportHooks {
  public:
    virtual ~TransportHooks() = default;
    virtual bool AudioRunning() const = 0;
    // A loaded file plays into the output: received datagrams are ignored.
    virtual bool FilePlaying() const = 0;
    // State of the payload dispatch's stream object.
    virtual bool StreamExists() const = 0;
    virtual bool StreamLearning() const = 0;
    // A server side returns to learning: mark the stream learning, clear its timed-out mark.
    virtual void StreamBackToLearning() = 0;
    virtual void SetReceiveIndicator(int state) = 0;
    // A learning side took a new peer: its address for the status list; "Connections lost"
    // starts again.
    virtual void PeerTaken(const std::string& address) = 0;
};

struct UdpAudioConfig {
    int protocol = Stored(StationKind::Rtp);
    std::string host;
    int remotePort = 5004;
    int localPort = 5004;
    std::string source;
    std::string netInterface;
    int ttl = 255;
    int qos = 0;
    int flowControl = 0;
    // For the QoS rate computation: the current codec's bits per second and packets per
    // second going out.
    int codecBitsPerSecond = 0;
    int packetsPerSecond = 0;
    CheckOptions check;
};

class JUDPAudio : public DatagramTransport, public PacketSource {
  public:
    // All collaborators must outlive the object; metadata and snmp may be null.
    JUDPAudio(const UdpAudioConfig& config, const InterfaceList& interfaces,
              platform::MessageLoop& loop, TransportHooks& hooks, ReceivedStream& stream,
              MetadataPort* metadata, SnmpObjects* snmp);
    ~JUDPAudio() override;
    JUDPAudio(const JUDPAudio&) = delete;
    JUDPAudio& operator=(const JUDPAudio&) = delete;

    // Resolves, opens the sockets and starts the receive thread. True when running.
    bool StartThread();
    // Leaves groups, drops the marking, stops the thread, closes the sockets.
    void Stop();

    // DatagramTransport.
    bool SendingEnabled() const override { return sendingEnabled_.load(); }
    bool IsServer() const override { return isServer_.load(); }
    void Send(const uint8_t* bytes, size_t length) override;
    PeerMinimums Minimums() const override;

    // PacketSource.
    int TakeNext(uint8_t* dest) override;
    void ResetReceiveSlots() override;
    void LineEvent(int code) override;
    void EnableSending() override { sendingEnabled_.store(true); }
    void SetBuffering(bool on) override;

    // The playout's side of the store.
    bool Buffering() const { return buffering_.load(); }
    void SetWarn(bool on);
    bool Warn() const { return warn_.load(); }
    int FillCount() const { return store_.FillCount(); }
    void AddPlaceholder();
    // (Re)creates the marking of peer 0.
    void SetUpQos();

    bool Running() const { return running_.load(); }
    int PeerCount() const { return peerCount_.load(); }
    int MulticastMode() const { return multicastMode_; }
    bool DestinationIsIpv6() const { return destinationIsIpv6_; }
    int SocketPairCount() const;
    // Bound local port (the configured one) and the address of peer 0 as text.
    int LocalPort() const { return config_.localPort; }
    std::string PeerAddressText(int index) const;
    uint32_t PacketsSent() const { return datagramsSent_.load(); }

    // For tests.
    ReorderStore& store() { return store_; }
    const Peer& peer(int i) const { return peers_[i]; }

  private:
    // An ICMP port-unreachable from the far end (line event 0, with the calls' exception).
    void PortUnreachable();
    struct PollSet;

    bool Resolve();
    bool OpenSockets();
    void JoinGroups(int pair);
    void LeaveGroups(int pair);
    void ReceiveLoop();
    void ReceivePass(PollSet& set);
    // One datagram from fd; false when the receive failed and the pass ends.
    bool HandleDatagram(int fd);
    // An error reported on fd by poll: the ICMP errors queued on the socket.
    void HandleSocketError(int fd);
    void StopThread();
    void WakePlayout();

    UdpAudioConfig config_;
    InterfaceList interfaces_;
    platform::MessageLoop& loop_;
    TransportHooks& hooks_;
    ReceivedStream& stream_;
    MetadataPort* metadata_;
    SnmpObjects* snmp_;

    mutable std::recursive_mutex lock_;
    Peer peers_[kMaxPeers];
    struct SocketPair {
        int udpsock = -1;
        int udpsock6 = -1;
    } udpsocks_[kMaxSocketPairs];
    sockaddr_in source_sin_{};
    sockaddr_in lastSender4_{};
    sockaddr_in6 lastSender6_{};
    sockaddr_in6 sourceSin6_{};
    sockaddr_storage multicastSource_{};
    bool haveMulticastSource_ = false;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> threadEnded_{false};
    std::atomic<bool> destinationIsIpv6_{false};
    bool lineEventSignalled_ = false;
    ReorderStore store_;
    std::atomic<bool> buffering_{false};
    std::atomic<bool> warn_{false};
    bool messagePosted_ = false;
    std::atomic<bool> sendingEnabled_{false};
    std::atomic<bool> isServer_{false};
    int multicastMode_ = 0;
    std::atomic<int> peerCount_{0};
    std::atomic<uint32_t> datagramsSent_{0};
    std::atomic<uint32_t> lastSendTick_{0};
    int qosDscp_ = -1;  // the marking in force, -1 none
    // The thread's end, for the bounded wait of the stop.
    std::mutex endMutex_;
    std::condition_variable endCv_;
    // Metadata bytes read and discarded while learning.
    uint8_t scratch_[512] = {};
};

}  // namespace tavo::net
