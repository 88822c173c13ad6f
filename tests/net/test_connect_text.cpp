/*
 * Checks how the net layer turns connect text into a target, normalises dotted quads, picks a
 * local port, reads UDP listener tables and builds the interface list. ParseServerText fills a
 * ServerTarget with host, port, source and bracket flag. ChooseLocalPort reads that target
 * together with a set of ports in use; the set comes from ParseUdpListenerTable on given text or
 * from SystemUdpListenerPorts on the live system. BuildInterfaceList is checked against the host's
 * own adapters, read separately through getifaddrs, and against the log it writes through
 * CapturedLogTest.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>

#include "core/station_kind.h"
#include "net/connect_text.h"
#include "net/interfaces.h"
#include "net/net_kinds.h"
#include "support/captured_log.h"
#include "support/skip.h"

namespace tavo::net {
namespace {

// One expected parse: kind is the stored station-kind value, source is the address before a comma,
// and bracketed tells whether the host was written as a [..] literal.
struct ServerCase {
    const char* text;
    int kind;
    const char* host;
    int port;
    const char* source;
    bool bracketed;
};

TEST(ConnectTextTest, ParsesServerTexts) {
    // The rows trace the rules: a comma splits source from host, and both dotted quads lose their
    // leading zeros. A bare :port leaves the host empty. Text with no valid port takes the kind's
    // default, e.g. Udp 2002, Rtp 5004, MulticastSource 8000.
    const ServerCase cases[] = {
        {"[fe80::1]:6000", Stored(StationKind::Rtp), "fe80::1", 6000, "", true},
        {":5004", Stored(StationKind::Rtp), "", 5004, "", false},
        {"192.168.001.010:5006", Stored(StationKind::Rtp), "192.168.1.10", 5006, "", false},
        {"10.0.0.5,232.1.1.1:5004", Stored(StationKind::MulticastReceive), "232.1.1.1", 5004,
         "10.0.0.5", false},
        {"010.000.000.005,[ff3e::1]:7000", Stored(StationKind::MulticastReceive), "ff3e::1", 7000,
         "10.0.0.5", true},
        {"[2001:db8::5],[ff3e::1]", Stored(StationKind::MulticastReceive), "ff3e::1", 8000,
         "2001:db8::5", true},
        // Default ports by kind when the text has none.
        {"studio.example", Stored(StationKind::Rtp), "studio.example", 5004, "", false},
        {"studio.example", Stored(StationKind::Udp), "studio.example", 2002, "", false},
        {"studio.example", Stored(StationKind::ScRtp), "studio.example", 5004, "", false},
        {"studio.example", Stored(StationKind::AvRtp), "studio.example", 5004, "", false},
        {"studio.example", Stored(StationKind::MulticastSource), "studio.example", 8000, "", false},
        {"studio.example", Stored(StationKind::Tavo), "studio.example", 8000, "", false},
        // SIP kinds keep the text: the call supplies the media addresses.
        {"10.0.0.1,sip:a@b:5070", Stored(StationKind::Sip), "10.0.0.1,sip:a@b:5070", 5060, "",
         false},
        {"sip:a@b", Stored(StationKind::SipVideo), "sip:a@b", 8000, "", false},
        // A port that is no port keeps the default.
        {"studio.example:abc", Stored(StationKind::Rtp), "studio.example", 5004, "", false},
        {"1.2.3.4:99999", Stored(StationKind::Rtp), "1.2.3.4", 5004, "", false},
        {"1.2.3.4:", Stored(StationKind::Rtp), "1.2.3.4", 5004, "", false},
        // An unterminated literal is still taken as one.
        {"[::1", Stored(StationKind::Rtp), "::1", 5004, "", true},
        {"[::1]5006", Stored(StationKind::Rtp), "::1", 5004, "", true},
        // Without brackets the last colon cuts an IPv6 address.
        {"fe80::1", Stored(StationKind::Rtp), "fe80:", 1, "", false},
    };
    for (const ServerCase& c : cases) {
        SCOPED_TRACE(c.text);
        ServerTarget t;
        // ASSERT stops this row on a refused parse, so the field checks never read an unfilled
        // target.
        ASSERT_TRUE(ParseServerText(c.text, c.kind, t));
        EXPECT_EQ(t.host, c.host);
        EXPECT_EQ(t.remotePort, c.port);
        EXPECT_EQ(t.source, c.source);
        EXPECT_EQ(t.bracketed, c.bracketed);
    }
    ServerTarget t;
    t.host = "stale";
    // Empty text is refused for every kind, SIP included, although SIP kinds otherwise keep any
    // text whole as the host.
    EXPECT_FALSE(ParseServerText("", Stored(StationKind::Rtp), t));
    EXPECT_FALSE(ParseServerText("", Stored(StationKind::Sip), t));
}

TEST(ConnectTextTest, NormalisesOnlyFourDecimalNumbers) {
    // Only text made of exactly four dot-separated digit runs is rewritten, dropping leading zeros
    // as in 0001.0.00.0 to 1.0.0.0. A missing, empty or extra field, a sign, a trailing space,
    // letters or an over-long run leave the text as given; empty stays empty.
    const std::pair<const char*, const char*> cases[] = {
        {"192.168.001.010", "192.168.1.10"},
        {"0001.0.00.0", "1.0.0.0"},
        {"300.1.1.1", "300.1.1.1"},
        {"1.2.3", "1.2.3"},
        {"1.2.3.4.5", "1.2.3.4.5"},
        {"1..2.3", "1..2.3"},
        {"1.2.3.", "1.2.3."},
        {"a.b.c.d", "a.b.c.d"},
        {"01.2.3.4 ", "01.2.3.4 "},
        {"-1.2.3.4", "-1.2.3.4"},
        {"99999999999.1.1.1", "99999999999.1.1.1"},
        {"host.example", "host.example"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(NormaliseDotted(in), out) << in;
}

TEST(ConnectTextTest, ChoosesLocalPort) {
    // Parses with EXPECT rather than ASSERT, so a refused text still yields a default target and
    // the row fails on its own checks.
    auto target = [](const char* text, int kind) {
        ServerTarget t;
        EXPECT_TRUE(ParseServerText(text, kind, t));
        return t;
    };
    // Box text expected when port 5004 cannot be had; the 5005 row expects the same wording, the
    // 6000 row a different one.
    const std::string box5004 =
        "Local port nr 5004 is not available.\nTry disabling other streaming programs,\nlike "
        "Windows Media player RTP streaming options";

    // inUse stands for the system's listener table; ok, port and box are the expected
    // LocalPortChoice.
    struct Case {
        const char* text;
        int kind;
        std::set<int> inUse;
        bool ok;
        int port;
        std::string box;
    } cases[] = {
        {"192.168.001.010:5006", Stored(StationKind::Rtp), {5006, 5008}, true, 5010, ""},
        {"192.168.1.10:5006", Stored(StationKind::Rtp), {5008}, true, 5006, ""},
        // A bracketed literal and a multicast receiver do not look at the table.
        {"[fe80::1]:6000", Stored(StationKind::Rtp), {6000}, true, 6000, ""},
        {"10.0.0.5,232.1.1.1:5004", Stored(StationKind::MulticastReceive), {5004}, true, 5004, ""},
        // A listening side can not move: its caller expects the port.
        {":5004", Stored(StationKind::Rtp), {5004}, false, 5004, box5004},
        {":5005",
         Stored(StationKind::Rtp),
         {5005},
         false,
         5005,
         "Local port nr 5005 is not available.\nTry disabling other streaming programs,\nlike "
         "Windows Media player RTP streaming options"},
        {":6000",
         Stored(StationKind::Rtp),
         {6000},
         false,
         6000,
         "Local port,nr 6000\nis not available in UDPtable."},
        {":6000", Stored(StationKind::Rtp), {6002}, true, 6000, ""},
    };
    // A calling side starts at its remote port and steps by 2 past taken ports. With 5006 and 5008
    // taken it gives 5010; with only 5008 taken it keeps 5006.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The kind is passed again beside the parsed target, because the choice depends on it as
        // well as on the text.
        const LocalPortChoice choice = ChooseLocalPort(target(c.text, c.kind), c.kind, c.inUse);
        EXPECT_EQ(choice.ok, c.ok);
        EXPECT_EQ(choice.localPort, c.port);
        EXPECT_EQ(choice.boxText, c.box);
    }
    // The video media line carries the port two above the one given: 5004 gives m=video 5006.
    EXPECT_EQ(VideoSdpText(5004), "m=video 5006 RTP/AVP 98\r\na=rtpmap:98 H264/90000\r\n");
}

TEST(ConnectTextTest, ReadsUdpListenerTables) {
    // Rows follow the /proc/net/udp layout: a header line, then slot, local address:port and
    // remote address:port in hex. Every row's local port counts, including the connected socket in
    // the last row, and a row is read even without a final newline.
    const char* udp =
        "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
        "timeout inode ref pointer drops\n"
        "  121: 00000000:138C 00000000:0000 07 00000000:00000000 00:00000000 00000000     0   "
        "     0 23415 2 0000000000000000 0\n"
        "  543: 0100007F:0035 00000000:0000 07 00000000:00000000 00:00000000 00000000   101   "
        "     0 19999 2 0000000000000000 0\n"
        " 1000: 0202000A:EA60 0502000A:138C 01 00000000:00000000 00:00000000 00000000  1000   "
        "     0 31337 2 0000000000000000 0";  // connected socket, no final newline
    EXPECT_EQ(ParseUdpListenerTable(udp), (std::set<int>{5004, 53, 60000}));

    // The IPv6 table has 32-hex-digit addresses, and its line ends in CRLF; the carriage return
    // must not spoil the row.
    const char* udp6 =
        "  sl  local_address                         remote_address                        st "
        "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer drops\n"
        "   77: 00000000000000000000000000000000:138E 00000000000000000000000000000000:0000 07 "
        "00000000:00000000 00:00000000 00000000     0        0 1 2 0000000000000000 0\r\n";
    EXPECT_EQ(ParseUdpListenerTable(udp6), (std::set<int>{5006}));

    // Damaged lines are skipped, never guessed at.
    const char* bad[] = {
        "",
        "\n\n\n",
        "  12: 0100007F 00000000:0000 07\n",        // no port
        "  12: 0100007F:12345 00000000:0000 07\n",  // five-digit port
        "  12: 0100007G:1234 00000000:0000 07\n",   // not hex
        "  12: 100007F:1234 00000000:0000 07\n",    // short address
        "  xx: 0100007F:1234 00000000:0000 07\n",   // slot is no number
        "  12 0100007F:1234 00000000:0000 07\n",    // slot without colon
        "  12:",                                    // cut off
        "\x01\xff\xfe:\x00garbage",
    };
    // Each damaged text must yield no port at all, not a partial or guessed one.
    for (const char* text : bad) EXPECT_TRUE(ParseUdpListenerTable(text).empty()) << text;
}

// The system table sees a socket of this process, IPv4 and IPv6 alike.
TEST(ConnectTextTest, SystemTableListsOpenSockets) {
    // Binding to port 0 lets the kernel pick a free port, which getsockname reads back.
    const int s4 = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s4, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(s4, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ASSERT_EQ(::getsockname(s4, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const int port4 = ntohs(a.sin_port);

    // port6 stays -1 when the host cannot bind IPv6 loopback, and then the IPv6 check is skipped.
    int port6 = -1;
    const int s6 = ::socket(AF_INET6, SOCK_DGRAM, 0);
    sockaddr_in6 b{};
    b.sin6_family = AF_INET6;
    b.sin6_addr = in6addr_loopback;
    if (s6 >= 0 && ::bind(s6, reinterpret_cast<sockaddr*>(&b), sizeof b) == 0) {
        len = sizeof b;
        ::getsockname(s6, reinterpret_cast<sockaddr*>(&b), &len);
        port6 = ntohs(b.sin6_port);
    }

    // The snapshot is taken while both sockets are still open, so both ports must be listed.
    const std::set<int> ports = SystemUdpListenerPorts();
    EXPECT_EQ(ports.count(port4), 1u);
    if (port6 >= 0) {
        EXPECT_EQ(ports.count(port6), 1u);
    }
    ::close(s4);
    if (s6 >= 0)
        ::close(s6);
}

// The fixture captures the log, so the interface list's messages can be searched.
class InterfaceListTest : public test::CapturedLogTest {};

// Dotted-quad text of an IPv4 address, used to test entries by their printed prefix and to build
// the setting text.
std::string V4Text(const in_addr& a) {
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

// True when the adapter that carries v4 also carries v6.
bool SameAdapter(const in_addr& v4, const in6_addr& v6) {
    // The first pass remembers the name of the adapter holding v4, the last match winning; the
    // second pass looks for v6 on that same name.
    ifaddrs* all = nullptr;
    // If the adapters cannot be read, the pair counts as not matching.
    if (::getifaddrs(&all) != 0)
        return false;
    std::string name;
    for (ifaddrs* a = all; a; a = a->ifa_next)
        if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET &&
            reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr == v4.s_addr)
            name = a->ifa_name;
    bool found = false;
    for (ifaddrs* a = all; a; a = a->ifa_next)
        if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET6 && name == a->ifa_name &&
            std::memcmp(&reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr, &v6, 16) == 0)
            found = true;
    ::freeifaddrs(all);
    return found;
}

TEST_F(InterfaceListTest, TakesInterfacesByKindAndSetting) {
    // Without a setting, a single-socket kind binds to any address; loopback is never taken.
    for (const char* setting : {"", "127.0.0.1", "203.0.113.77"}) {
        SCOPED_TRACE(setting);
        // A setting of loopback, or of an address no adapter holds, falls back to the single
        // any-address entry, with IPv4 zero and IPv6 unspecified.
        const InterfaceList list = BuildInterfaceList(Stored(StationKind::Rtp), setting);
        ASSERT_EQ(list.count, 1);
        EXPECT_EQ(list.entries[0].v4.s_addr, 0u);
        EXPECT_TRUE(IN6_IS_ADDR_UNSPECIFIED(&list.entries[0].v6));
    }
    // The log must announce the adapter count and the chosen entry as interface 0.
    EXPECT_NE(LogContents().find("There are "), std::string::npos);
    EXPECT_NE(LogContents().find("using interface 0:0.0.0.0"), std::string::npos);

    // ScRtp with no setting lists the non-loopback adapters: at least one and at most
    // kMaxInterfaces.
    const InterfaceList all = BuildInterfaceList(Stored(StationKind::ScRtp), "");
    ASSERT_GE(all.count, 1);
    ASSERT_LE(all.count, kMaxInterfaces);
    // An any-address first entry means no usable adapter was found, so the remaining checks would
    // have nothing to compare.
    if (all.entries[0].v4.s_addr == 0)
        TAVO_SKIP_BECAUSE("no interface but loopback");
    for (int i = 0; i < all.count; ++i) {
        // rfind from position 0 tests for a "127." prefix, so no listed address may be loopback.
        EXPECT_NE(V4Text(all.entries[i].v4).rfind("127.", 0), 0u);
        // An IPv6 partner, when present, must sit on the same adapter as the entry's IPv4 address.
        if (!IN6_IS_ADDR_UNSPECIFIED(&all.entries[i].v6)) {
            EXPECT_TRUE(SameAdapter(all.entries[i].v4, all.entries[i].v6));
        }
    }

    // The setting picks exactly that interface, with the same IPv6 partner.
    const std::string first = V4Text(all.entries[0].v4);
    // Naming an existing adapter address gives exactly that entry, carrying the same IPv6 partner
    // as in the full list.
    const InterfaceList one = BuildInterfaceList(Stored(StationKind::Rtp), first);
    ASSERT_EQ(one.count, 1);
    EXPECT_EQ(one.entries[0].v4.s_addr, all.entries[0].v4.s_addr);
    EXPECT_EQ(std::memcmp(&one.entries[0].v6, &all.entries[0].v6, 16), 0);
    EXPECT_NE(LogContents().find("Adapter:"), std::string::npos);
    EXPECT_NE(LogContents().find("using interface 0:" + first), std::string::npos);
}

}  // namespace
}  // namespace tavo::net
