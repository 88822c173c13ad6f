// The station-kind table against the meanings the programs gave the stored number before the
// table existed: every predicate must answer as the old code did, for the numbers no row
// knows too (the active record keeps one byte; a station keeps an int32).
#include <gtest/gtest.h>

#include <climits>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "core/station_kind.h"

namespace tavo {
namespace {

// The old answers, written out as the code had them.
namespace old {

bool IsSip(int p) {
    return p == 34 || p == 39;
}
bool IsRtp(int p) {
    return p == 32 || p == 35 || p == 36 || p == 38 || p == 40 || p == 41;
}
bool IsUdpTransport(int p) {
    return p >= 32 && p <= 41;
}
bool IsRaw(int p) {
    return p < 32 || p == 33;
}
int DefaultPort(int p) {
    switch (p) {
        case 32:
        case 38:
        case 40:
            return 5004;
        case 33:
            return 2002;
        case 34:
            return 5060;
        default:
            return 8000;
    }
}
// The connect, disconnect and status text went to the streaming source below 0x20.
bool Streaming(int p) {
    return p < 0x20;
}
// The title update, the event name dialog and the applied station's event name.
bool Titled(int p) {
    return p < 3;
}
const char* Label(int p) {
    switch (p) {
        case 0:
            return "Icecast";
        case 2:
            return "Shoutcast";
        case 32:
            return "RTP";
        case 33:
            return "UDP";
        case 34:
            return "SIP";
        case 35:
            return "Multicast Rcv";
        case 36:
            return "Multicast Src";
        case 38:
            return "SC-RTP";
        case 40:
            return "AV RTP";
        default:
            return "";
    }
}
struct Word {
    const char* word;
    int kind;
};
constexpr Word kWords[] = {{"icecast", 0},  {"shoutcast", 2}, {"rtp", 32},    {"udp", 33},
                           {"nacip", 34},   {"sip", 34},      {"mc-rcv", 35}, {"mc-src", 36},
                           {"tavo", 37},    {"sc-rtp", 38},   {"avsip", 39},  {"avrtp", 40},
                           {"sc-avrtp", 41}};
std::string WordFor(int p) {
    for (const Word& w : kWords) {
        if (w.kind == p)
            return w.word;
    }
    return "rtp";
}
// The configuration program's protocol buttons, in their order.
struct Button {
    const char* text;
    int value;
};
constexpr Button kButtons[] = {
    {"Shoutcast", 2}, {"Icecast", 0}, {"Multicast Src", 36},       {"Multicast Rcv", 35},
    {"RTP", 32},      {"SIP", 34},    {"Audio/Video via RTP", 40},
};

}  // namespace old

bool OldKind(int32_t p) {
    return p == 0 || p == 2 || (p >= 32 && p <= 41);
}

// Every number of the active record's byte and a few more a station may store; a row added
// later answers for itself and is left out here.
std::vector<int32_t> Numbers() {
    std::vector<int32_t> n;
    for (int32_t p = 0; p <= 255; ++p) n.push_back(p);
    for (int32_t p : {-1, -2, -256, 256, 256 + 35, 1000, INT32_MIN, INT32_MAX}) n.push_back(p);
    std::erase_if(n, [](int32_t p) { return FindStationKind(p) && !OldKind(p); });
    return n;
}

TEST(StationKindTest, PredicatesAnswerAsTheOldCodeForEveryNumber) {
    for (int32_t p : {0, 2, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41})
        EXPECT_NE(FindStationKind(p), nullptr) << p;
    for (int32_t p : Numbers()) {
        SCOPED_TRACE(p);
        EXPECT_EQ(IsSipKind(p), old::IsSip(p));
        EXPECT_EQ(IsRtpLikeKind(p), old::IsRtp(p));
        EXPECT_EQ(IsUdpTransportKind(p), old::IsUdpTransport(p));
        EXPECT_EQ(IsRawKind(p), old::IsRaw(p));
        EXPECT_EQ(DefaultRemotePort(p), old::DefaultPort(p));
        EXPECT_EQ(IsStreamingKind(p), old::Streaming(p));
        EXPECT_EQ(HasStreamTitle(p), old::Titled(p));
        EXPECT_EQ(std::string(KindLabel(p)), old::Label(p));
        // data() of the label is read as a C string by the information page.
        EXPECT_STREQ(KindLabel(p).data(), old::Label(p));
        EXPECT_EQ(std::string(KindWord(p)), old::WordFor(p));
        // The one-way kinds: multicast receive (35) and multicast source (36).
        EXPECT_EQ(IsMulticastReceiveKind(p), p == 35);
        EXPECT_EQ(IsReceiveOnlyKind(p), p == 35);
        EXPECT_EQ(IsMulticastSourceKind(p), p == 36);
        EXPECT_EQ(IsSendOnlyKind(p), p == 36);
        // The extra delay went to the playout for multicast receive and AV RTP.
        EXPECT_EQ(DelaysPlayout(p), p == 35 || p == 40);
        EXPECT_EQ(SendsOnEveryInterface(p), p == 38);
        // Only the multicast receiver kept its failover text.
        EXPECT_EQ(HasBackupServer(p), p == 35);
    }
}

TEST(StationKindTest, TransportDispatchMatchesTheOldConnectChain) {
    for (int32_t p : Numbers()) {
        SCOPED_TRACE(p);
        // SIP first, then the streaming source below 0x20, then "not available" outside the
        // UDP kinds, else the UDP transport.
        KindTransport want = KindTransport::Udp;
        if (old::IsSip(p))
            want = KindTransport::Sip;
        else if (p < 0x20)
            want = KindTransport::Streaming;
        else if (!old::IsUdpTransport(p))
            want = KindTransport::None;
        EXPECT_EQ(TransportOf(p), want);
    }
}

TEST(StationKindTest, StationListWordsReadAsBefore) {
    for (const old::Word& w : old::kWords) {
        std::string upper = w.word;
        for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        for (const std::string& spelling : {std::string(w.word), upper}) {
            SCOPED_TRACE(spelling);
            ASSERT_TRUE(KindFromWord(spelling).has_value());
            EXPECT_EQ(Stored(*KindFromWord(spelling)), w.kind);
        }
    }
    for (const char* unknown : {"", "rtp ", "sipx", "Icecast2", "mc_rcv"})
        EXPECT_FALSE(KindFromWord(unknown).has_value()) << unknown;
    EXPECT_EQ(kDefaultStationKind, StationKind::Rtp);
}

TEST(StationKindTest, SetupChoicesAreTheOldButtonsInOrder) {
    std::vector<const StationKindInfo*> offered(std::size(old::kButtons), nullptr);
    for (const StationKindInfo& k : kStationKinds) {
        if (k.setupOrder < 0) {
            EXPECT_TRUE(k.setupLabel.empty()) << k.word;
            continue;
        }
        if (k.setupOrder >= static_cast<int>(offered.size()))
            continue;  // a kind offered after the old buttons
        EXPECT_EQ(offered[k.setupOrder], nullptr) << "two kinds at " << k.setupOrder;
        offered[k.setupOrder] = &k;
    }
    for (size_t i = 0; i < offered.size(); ++i) {
        ASSERT_NE(offered[i], nullptr) << i;
        EXPECT_EQ(offered[i]->setupLabel, old::kButtons[i].text);
        EXPECT_EQ(Stored(offered[i]->kind), old::kButtons[i].value);
    }
}

// The SRT kind: a number the original kinds never used, its own transport, offered after the
// original buttons; inside the codec it is handled as an RTP-like two-way kind.
TEST(StationKindTest, SrtRowHasItsOwnTransportAndWord) {
    const int32_t p = Stored(StationKind::Srt);
    EXPECT_FALSE(OldKind(p));
    const StationKindInfo* k = FindStationKind(p);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(TransportOf(p), KindTransport::Srt);
    EXPECT_FALSE(IsStreamingKind(p) || IsSipKind(p) || IsUdpTransportKind(p));
    EXPECT_FALSE(HasStreamTitle(p) || IsRawKind(p) || IsMulticastReceiveKind(p));
    EXPECT_TRUE(IsRtpLikeKind(p));
    EXPECT_EQ(DirectionOf(p), KindDirection::Both);
    EXPECT_EQ(KindWord(p), "srt");
    EXPECT_STREQ(KindLabel(p).data(), "SRT");
    EXPECT_EQ(k->setupLabel, "SRT");
    EXPECT_GE(k->setupOrder, static_cast<int>(std::size(old::kButtons)));
    for (const char* spelling : {"srt", "SRT", "Srt"}) {
        ASSERT_TRUE(KindFromWord(spelling).has_value()) << spelling;
        EXPECT_EQ(*KindFromWord(spelling), StationKind::Srt);
    }
    // A broken link moves to the backup: the station keeps its failover text.
    EXPECT_TRUE(HasBackupServer(p));
    // The number fits the active record's byte.
    EXPECT_LE(p, 255);
}

TEST(StationKindTest, RowsAreUniqueAndFindable) {
    std::set<int32_t> numbers;
    std::set<std::string> words;
    for (const StationKindInfo& k : kStationKinds) {
        EXPECT_TRUE(numbers.insert(Stored(k.kind)).second) << k.word;
        EXPECT_TRUE(words.insert(std::string(k.word)).second) << k.word;
        if (!k.readAlias.empty()) {
            EXPECT_TRUE(words.insert(std::string(k.readAlias)).second) << k.readAlias;
        }
        EXPECT_EQ(FindStationKind(Stored(k.kind)), &k);
        // A multicast kind goes one way only.
        if (k.multicast) {
            EXPECT_NE(k.direction, KindDirection::Both) << k.word;
        }
    }
}

}  // namespace
}  // namespace tavo
