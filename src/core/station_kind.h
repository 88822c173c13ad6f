#pragma once
// The kinds of station (the stored Protocol number) and everything the programs know about each
// kind, in one table. A new kind is one row here plus its transport's own code.
//
// The stored number stays a plain int32_t in the settings so that values no row knows keep
// their bytes; the predicates below answer for those too, as the programs always have.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tavo {

enum class StationKind : int32_t {
    Icecast = 0,
    Shoutcast = 2,
    Rtp = 0x20,
    Udp = 0x21,
    Sip = 0x22,
    MulticastReceive = 0x23,
    MulticastSource = 0x24,
    Tavo = 0x25,
    ScRtp = 0x26,
    SipVideo = 0x27,
    AvRtp = 0x28,
    ScAvRtp = 0x29,
    // Beyond the original kinds: SRT (retransmission and encryption) carrying an MPEG-TS.
    Srt = 0x30,
};

// Which part of the codec carries a kind's audio.
enum class KindTransport {
    None,       // nothing: the connect fails (a number above the known kinds)
    Streaming,  // a source login to a streaming server over TCP
    Udp,        // the UDP transport, RTP or raw
    Sip,        // a SIP call whose media goes over the UDP transport
    Srt,        // an SRT link carrying an MPEG transport stream
};

// Which ways the audio goes.
enum class KindDirection {
    Both,
    ReceiveOnly,  // nothing is captured or sent; only the playout runs
    SendOnly,     // nothing is received or played
};

struct StationKindInfo {
    StationKind kind;
    std::string_view word;        // how the station list spells it
    std::string_view readAlias;   // a second word the station list reader accepts ("" for none)
    std::string_view label;       // the information page's name ("" shows nothing)
    std::string_view setupLabel;  // the configuration program's protocol choice ("" not offered)
    int setupOrder;               // position among the configuration program's choices (-1 none)
    KindTransport transport;
    bool rtpLike;    // RTP header; one empty packet at stop; a new sender is reported
    bool multicast;  // joins a group (receive only) or sends to one (send only)
    KindDirection direction;
    bool playoutDelay;    // the station's extra delay lengthens the playout, not the capture
    bool everyInterface;  // sends on every interface rather than the chosen one
    bool raw;             // no RTP header on the wire
    int defaultPort;      // remote port when the server text names none
};

// clang-format off
inline constexpr StationKindInfo kStationKinds[] = {
    // kind                        word         alias  label            setup label            order transport                rtp    mcast  direction                   delay  every  raw    port
    {StationKind::Icecast,          "icecast",   "",    "Icecast",       "Icecast",               1, KindTransport::Streaming, false, false, KindDirection::Both,        false, false, true,  8000},
    {StationKind::Shoutcast,        "shoutcast", "",    "Shoutcast",     "Shoutcast",             0, KindTransport::Streaming, false, false, KindDirection::Both,        false, false, true,  8000},
    {StationKind::Rtp,              "rtp",       "",    "RTP",           "RTP",                   4, KindTransport::Udp,       true,  false, KindDirection::Both,        false, false, false, 5004},
    {StationKind::Udp,              "udp",       "",    "UDP",           "",                     -1, KindTransport::Udp,       false, false, KindDirection::Both,        false, false, true,  2002},
    {StationKind::Sip,              "nacip",     "sip", "SIP",           "SIP",                   5, KindTransport::Sip,       false, false, KindDirection::Both,        false, false, false, 5060},
    {StationKind::MulticastReceive, "mc-rcv",    "",    "Multicast Rcv", "Multicast Rcv",         3, KindTransport::Udp,       true,  true,  KindDirection::ReceiveOnly, true,  false, false, 8000},
    {StationKind::MulticastSource,  "mc-src",    "",    "Multicast Src", "Multicast Src",         2, KindTransport::Udp,       true,  true,  KindDirection::SendOnly,    false, false, false, 8000},
    {StationKind::Tavo,             "tavo",      "",    "",              "",                     -1, KindTransport::Udp,       false, false, KindDirection::Both,        false, false, false, 8000},
    {StationKind::ScRtp,            "sc-rtp",    "",    "SC-RTP",        "",                     -1, KindTransport::Udp,       true,  false, KindDirection::Both,        false, true,  false, 5004},
    {StationKind::SipVideo,         "avsip",     "",    "",              "",                     -1, KindTransport::Sip,       false, false, KindDirection::Both,        false, false, false, 8000},
    {StationKind::AvRtp,            "avrtp",     "",    "AV RTP",        "Audio/Video via RTP",   6, KindTransport::Udp,       true,  false, KindDirection::Both,        true,  false, false, 5004},
    {StationKind::ScAvRtp,          "sc-avrtp",  "",    "",              "",                     -1, KindTransport::Udp,       true,  false, KindDirection::Both,        false, false, false, 8000},
    {StationKind::Srt,              "srt",       "",    "SRT",           "SRT",                   7, KindTransport::Srt,       true,  false, KindDirection::Both,        false, false, false, 9000},
};
// clang-format on

// The kind of a station list row whose word no row knows.
inline constexpr StationKind kDefaultStationKind = StationKind::Rtp;
// The remote port of a number no row knows.
inline constexpr int kUnknownKindPort = 8000;

constexpr int32_t Stored(StationKind k) {
    return static_cast<int32_t>(k);
}

// The row of a stored number; null for a number no row knows.
constexpr const StationKindInfo* FindStationKind(int32_t protocol) {
    for (const StationKindInfo& k : kStationKinds) {
        if (Stored(k.kind) == protocol)
            return &k;
    }
    return nullptr;
}

constexpr bool IsKind(int32_t protocol, StationKind k) {
    return protocol == Stored(k);
}

// The transport of a kind. The numbers below the UDP kinds that no row names go to the
// streaming side, as they always have; the numbers above them have none.
constexpr KindTransport TransportOf(int32_t protocol) {
    if (const StationKindInfo* k = FindStationKind(protocol))
        return k->transport;
    return protocol < Stored(StationKind::Rtp) ? KindTransport::Streaming : KindTransport::None;
}

// Carried by the streaming source (every number below the UDP kinds).
constexpr bool IsStreamingKind(int32_t protocol) {
    return TransportOf(protocol) == KindTransport::Streaming;
}

// The event name is the stream's title: the streaming kinds, and of the numbers no row
// names only those below 3 (the event name's question was always asked of those alone).
constexpr bool HasStreamTitle(int32_t protocol) {
    if (FindStationKind(protocol))
        return IsStreamingKind(protocol);
    return protocol <= Stored(StationKind::Shoutcast);
}

constexpr bool IsSipKind(int32_t protocol) {
    return TransportOf(protocol) == KindTransport::Sip;
}

// Kinds whose packets the UDP transport carries (every known kind but the streaming servers).
constexpr bool IsUdpTransportKind(int32_t protocol) {
    const KindTransport t = TransportOf(protocol);
    return t == KindTransport::Udp || t == KindTransport::Sip;
}

constexpr bool IsRtpLikeKind(int32_t protocol) {
    const StationKindInfo* k = FindStationKind(protocol);
    return k && k->rtpLike;
}

// No RTP header on the wire: raw UDP, the streaming kinds and any number below the UDP kinds.
constexpr bool IsRawKind(int32_t protocol) {
    const StationKindInfo* k = FindStationKind(protocol);
    return k ? k->raw : protocol < Stored(StationKind::Rtp);
}

constexpr KindDirection DirectionOf(int32_t protocol) {
    const StationKindInfo* k = FindStationKind(protocol);
    return k ? k->direction : KindDirection::Both;
}

constexpr bool IsReceiveOnlyKind(int32_t protocol) {
    return DirectionOf(protocol) == KindDirection::ReceiveOnly;
}

constexpr bool IsSendOnlyKind(int32_t protocol) {
    return DirectionOf(protocol) == KindDirection::SendOnly;
}

// Listens to a multicast group (and watches it for the primary's return).
constexpr bool IsMulticastReceiveKind(int32_t protocol) {
    const StationKindInfo* k = FindStationKind(protocol);
    return k && k->multicast && k->direction == KindDirection::ReceiveOnly;
}

// Keeps the station's failover text as its backup server: the multicast receiver (its primary
// is watched for) and an SRT link (a broken link moves to the backup).
constexpr bool HasBackupServer(int32_t protocol) {
    return IsMulticastReceiveKind(protocol) || TransportOf(protocol) == KindTransport::Srt;
}

// Sends to a multicast group.
constexpr bool IsMulticastSourceKind(int32_t protocol) {
    const StationKindInfo* k = FindStationKind(protocol);
    return k && k->multicast && k->direction == KindDirection::SendOnly;
}

// The station's extra delay goes to the playout (else to the capture).
constexpr bool DelaysPlayout(int32_t protocol) {
    const StationKindInfo* k = FindStationKind(protocol);
    return k && k->playoutDelay;
}

constexpr bool SendsOnEveryInterface(int32_t protocol) {
    const StationKindInfo* k = FindStationKind(protocol);
    return k && k->everyInterface;
}

constexpr int DefaultRemotePort(int32_t protocol) {
    const StationKindInfo* k = FindStationKind(protocol);
    return k ? k->defaultPort : kUnknownKindPort;
}

// The information page's name of a kind; "" for none. Every text of the table is a literal, so
// its data() ends with a zero.
constexpr std::string_view KindLabel(int32_t protocol) {
    const StationKindInfo* k = FindStationKind(protocol);
    return k ? k->label : std::string_view("");
}

// The station list's word of a kind; an unknown number is written as the default kind.
constexpr std::string_view KindWord(int32_t protocol) {
    const StationKindInfo* k = FindStationKind(protocol);
    return k ? k->word : FindStationKind(Stored(kDefaultStationKind))->word;
}

constexpr bool SameWordNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        const char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
        if (x != y)
            return false;
    }
    return true;
}

// The kind a station list word names (either spelling, any case); nothing for an unknown word.
constexpr std::optional<StationKind> KindFromWord(std::string_view word) {
    for (const StationKindInfo& k : kStationKinds) {
        if (SameWordNoCase(k.word, word) ||
            (!k.readAlias.empty() && SameWordNoCase(k.readAlias, word)))
            return k.kind;
    }
    return std::nullopt;
}

}  // namespace tavo
