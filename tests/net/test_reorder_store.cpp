/*
 * Tests a reorder store that takes datagrams into slots, checks and strips their RTP-style header,
 * records stream details and hands payloads back in sequence order, along with per-peer arrival
 * statistics and minimums. Datagrams are laid out byte by byte by Build and Extension. Each one is
 * copied into a slot from ChooseSlot and passed to Check, which accepts or rejects it; TakeNext
 * later returns payloads in order. Each fixture holds one store, stream record, metadata writer
 * and option set. Payloads carry their own sequence number, so TakeSeq can tell which packet came
 * out.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/peer.h"
#include "net/reorder_store.h"
#include "support/captured_log.h"

namespace tavo::net {
namespace {

using Bytes = std::vector<uint8_t>;

// Out of line: an initializer-list member default trips a false uninitialised warning.
Bytes DefaultPayload() { return Bytes{0xAA, 0xBB, 0xCC}; }

// One datagram for Build; the defaults give version 2, payload type 96, no CSRC words, no
// extension and a three-byte payload.
struct Datagram {
    uint16_t seq = 0;
    int payloadType = 96;
    uint32_t ssrc = 0x11223344;
    int csrcCount = 0;
    Bytes extension;  // header and data, already laid out; empty: none
    Bytes payload = DefaultPayload();
    bool mpegHeader = false;  // 4 zero bytes before the payload
};

// Lays out a 12-byte fixed header (bytes 4 to 7 stay zero), then extension, CSRC filler, optional
// 4 zero bytes and payload; the default Datagram gives 15 bytes starting with 0x80.
Bytes Build(const Datagram& d) {
    Bytes b(12, 0);
    // 0x80 sets version 2 and 0x10 flags an extension; the CSRC count shares the byte, so it must
    // stay within the low four bits.
    b[0] = static_cast<uint8_t>(0x80 | (d.extension.empty() ? 0 : 0x10) | d.csrcCount);
    b[1] = static_cast<uint8_t>(d.payloadType);
    b[2] = static_cast<uint8_t>(d.seq >> 8);
    b[3] = static_cast<uint8_t>(d.seq);
    // The SSRC goes low byte first into bytes 8 to 11, while the sequence number above is written
    // high byte first.
    for (int i = 0; i < 4; ++i) b[8 + i] = static_cast<uint8_t>(d.ssrc >> (8 * i));
    // The extension sits right after the fixed header; CSRC words (never sent by us) follow.
    b.insert(b.end(), d.extension.begin(), d.extension.end());
    b.insert(b.end(), static_cast<size_t>(4 * d.csrcCount), 0xEE);
    if (d.mpegHeader)
        b.insert(b.end(), 4, 0);
    b.insert(b.end(), d.payload.begin(), d.payload.end());
    return b;
}

// Two identifier bytes, a big-endian word count, then that many 4-byte words of fill:
// Extension('T', 'A', 3) is 4 + 12 = 16 bytes.
Bytes Extension(char a, char b, uint16_t words, uint8_t fill = 0x5A) {
    Bytes e = {static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(words >> 8),
               static_cast<uint8_t>(words)};
    e.insert(e.end(), 4u * words, fill);
    return e;
}

// Keeps a copy of every extension the store passes on as metadata, so tests can count and compare
// them.
class RecordingMetadata : public MetadataWriter {
  public:
    void WriteReceivedMetadata(const uint8_t* extension, size_t length) override {
        writes.emplace_back(extension, extension + length);
    }
    std::vector<Bytes> writes;
};

class ReorderStoreTest : public test::CapturedLogTest {
  protected:
    // Stores a datagram as the receive thread does; returns the slot or -1 when rejected.
    int Receive(const Bytes& bytes) {
        // When every slot is taken, ChooseSlot frees and returns the oldest, so the copy goes into
        // whatever slot it hands back.
        const int slot = store.ChooseSlot();
        std::memcpy(store.Slot(slot), bytes.data(), bytes.size());
        return store.Check(slot, static_cast<int>(bytes.size()), options, stream, &metadata) ? slot
                                                                                             : -1;
    }
    int ReceiveSeq(uint16_t seq, uint8_t marker = 0) {
        Datagram d;
        d.seq = seq;
        // Marker byte then the sequence number high byte first: the layout TakeSeq decodes once
        // the header is stripped.
        d.payload = {marker, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq)};
        return Receive(Build(d));
    }
    // Takes the next packet and returns the sequence number it carries (from its payload),
    // or the store's answer (0, -1) when nothing was handed out.
    int TakeSeq() {
        uint8_t buf[MAXUDPRECMSGSIZE];
        const int n = store.TakeNext(buf);
        // Mapping 0 to -100 keeps an empty store from being read as sequence number 0.
        if (n <= 0)
            return n == 0 ? -100 : -1;
        // ReceiveSeq always builds a 3-byte payload, so any other length means the header was
        // stripped wrongly.
        EXPECT_EQ(n, 3);
        return (buf[1] << 8) | buf[2];
    }
    void PlayRun(std::initializer_list<uint16_t> seqs) {
        for (uint16_t s : seqs) ASSERT_GE(ReceiveSeq(s), 0);
        for (uint16_t s : seqs) ASSERT_EQ(TakeSeq(), s);
    }

    ReorderStore store;
    ReceivedStream stream;
    RecordingMetadata metadata;
    CheckOptions options;
};

TEST_F(ReorderStoreTest, StripsHeaderAndRecordsStream) {
    struct Case {
        const char* name;
        Datagram d;
        int payloadType;
        bool extension;
    };
    Datagram mpa;
    mpa.payloadType = 14;
    mpa.mpegHeader = true;
    Datagram csrc;
    csrc.csrcCount = 2;
    Datagram ext;
    ext.extension = Extension('T', 'A', 1);
    Datagram marker;
    // Byte 0x8A has the marker bit set; the recorded payload type 10 shows that bit is masked off.
    marker.payloadType = 0x80 | 10;
    // Every case is rebuilt with sequence 4321 and a 5-byte payload, so only 5 bytes may remain
    // whatever CSRC words, extension or MPEG header precede it.
    const Case cases[] = {
        {"plain", Datagram{}, 96, false},  {"mpeg audio header", mpa, 14, false},
        {"csrc words", csrc, 96, false},   {"format extension", ext, 96, true},
        {"marker bit", marker, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store.Reset();
        Datagram d = c.d;
        d.seq = 4321;
        d.payload = {1, 2, 3, 4, 5};
        const int slot = Receive(Build(d));
        ASSERT_GE(slot, 0);
        EXPECT_EQ(store.Length(slot), 5);
        EXPECT_EQ(0, std::memcmp(store.Slot(slot), d.payload.data(), 5));
        // Entries hold the sequence number plus one (4321 gives 4322), the same offset later tests
        // use when they look for 1001.
        EXPECT_EQ(store.Entry(slot), 4322);
        EXPECT_EQ(stream.ssrc.load(), 0x11223344u);
        EXPECT_EQ(stream.payloadType.load(), c.payloadType);
        EXPECT_EQ(stream.extensionPresent.load(), c.extension);
    }
    // The one-word 'TA' extension in the "format extension" case is recorded as present but not
    // written as metadata.
    EXPECT_TRUE(metadata.writes.empty());
}

TEST_F(ReorderStoreTest, RejectsBadDatagramsWithTheirLogLines) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* log;  // nullptr: no line at all
    };
    Bytes version1 = Build(Datagram{});
    // 0x40 puts 1 in the version bits.
    version1[0] = 0x40;
    // 16 bytes: extension bit, no CSRC, payload type 96 and an extension of 4 words.
    Bytes shortExt = {0x90, 96, 0, 1, 0, 0, 0, 1, 1, 2, 3, 4, 0xBE, 0xDE, 0, 4};
    Datagram other;
    other.ssrc = 0x01020304;
    Bytes cut = Build(Datagram{});
    // Eight bytes, fewer than the 12-byte fixed header.
    cut.resize(8);
    const Case cases[] = {
        {"not version 2", version1, "RTP check error ! RTP not version 2"},
        {"extension beyond the end", shortExt, "RTP check error ! header size don't match: 32,16"},
        {"shorter than a header", cut, "RTP check error ! header size don't match: 12,8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Searching only from this offset keeps a line from an earlier case from satisfying this
        // one.
        const size_t before = LogContents().size();
        EXPECT_EQ(Receive(c.bytes), -1);
        EXPECT_NE(LogContents().find(c.log, before), std::string::npos) << LogContents();
    }
    EXPECT_EQ(store.FillCount(), 0);
    // Each rejected datagram is counted even though none is stored.
    EXPECT_EQ(stream.packetsRejected.load(), 3u);
}

TEST_F(ReorderStoreTest, PasswordFilterRejectsOtherSsrcSilently) {
    options.filterOnPassword = true;
    options.passwordSsrc = 0xCAFEBABE;
    Datagram foreign;
    foreign.ssrc = 0x11111111;
    // With the filter on, an SSRC other than passwordSsrc is refused before anything is logged or
    // recorded.
    EXPECT_EQ(Receive(Build(foreign)), -1);
    EXPECT_EQ(LogContents(), "");
    EXPECT_EQ(stream.ssrc.load(), 0u);  // not even recorded

    Datagram own;
    own.ssrc = 0xCAFEBABE;
    EXPECT_GE(Receive(Build(own)), 0);
    EXPECT_EQ(stream.ssrc.load(), 0xCAFEBABEu);
}

TEST_F(ReorderStoreTest, MetadataExtensionGoesToTheWriter) {
    Datagram d;
    // Three words of 0x11 make a 16-byte block; the writer gets it whole, header included, and the
    // stream keeps the same bytes.
    d.extension = Extension('T', 'A', 3, 0x11);
    ASSERT_GE(Receive(Build(d)), 0);
    ASSERT_EQ(metadata.writes.size(), 1u);
    EXPECT_EQ(metadata.writes[0], d.extension);
    EXPECT_EQ(stream.extensionLength.load(), 16);
    EXPECT_EQ(0, std::memcmp(stream.extension, d.extension.data(), 16));

    // Neither the one-word format extension nor a receive report is metadata.
    d.extension = Extension('T', 'A', 1);
    ASSERT_GE(Receive(Build(d)), 0);
    d.extension = Extension('T', 'S', 2);
    ASSERT_GE(Receive(Build(d)), 0);
    // Still one write after the 'TA' one-word and 'TS' extensions.
    EXPECT_EQ(metadata.writes.size(), 1u);

    // No writer: still accepted.
    d.extension = Extension('T', 'A', 3);
    // Same steps as Receive, done by hand so a null writer can be passed.
    const int slot = store.ChooseSlot();
    const Bytes b = Build(d);
    std::memcpy(store.Slot(slot), b.data(), b.size());
    EXPECT_TRUE(store.Check(slot, static_cast<int>(b.size()), options, stream, nullptr));
}

TEST_F(ReorderStoreTest, OversizedExtensionIsClampedToTheStoredLength) {
    // Length word 0xFFFF in a full-size datagram: only 1600 data bytes count as extension.
    Bytes b(MAXUDPRECMSGSIZE, 0x33);
    // Extension bit, sequence 7 and a length word of 0xFFFF words, far beyond what the datagram
    // holds.
    const Bytes head = {0x90, 96, 0, 7, 0, 0, 0, 1, 0, 0, 0, 0, 'X', 'Y', 0xFF, 0xFF};
    std::copy(head.begin(), head.end(), b.begin());
    const int slot = Receive(b);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(stream.extensionLength.load(), 4 + kMaxExtensionData);
    // The payload loses the 12-byte fixed header, the 4-byte extension header and the
    // kMaxExtensionData bytes counted as extension.
    EXPECT_EQ(store.Length(slot), static_cast<int>(MAXUDPRECMSGSIZE) - 16 - kMaxExtensionData);

    // The same header in a short datagram: rejected, and nothing past its end is copied.
    std::memset(stream.extension, 0, sizeof stream.extension);
    Bytes small(head);
    // 16 header bytes plus 8 data bytes, 24 in all.
    small.insert(small.end(), 8, 0x44);
    EXPECT_EQ(Receive(small), -1);
    // 4 header bytes plus the 8 that exist: the copy stops at the datagram's end.
    EXPECT_EQ(stream.extensionLength.load(), 12);
    EXPECT_EQ(stream.extension[12], 0);
}

TEST_F(ReorderStoreTest, DuplicateIsStoredOnce) {
    // At this level the store logs each sequence number it files, which the two finds below look
    // for.
    LogConfig::SetLevel(3);
    const int first = ReceiveSeq(500);
    const int second = ReceiveSeq(500);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);  // accepted, but its slot stays free
    EXPECT_EQ(store.Entry(first), 501);
    EXPECT_EQ(store.Entry(second), ReorderStore::kFree);
    EXPECT_EQ(store.FillCount(), 1);
    const std::string log = LogContents();
    EXPECT_NE(log.find("rtp.seq=500"), std::string::npos);
    EXPECT_NE(log.find("rtp.seq=-1"), std::string::npos);
}

TEST_F(ReorderStoreTest, WrappingNumbersComeOutInOrder) {
    // Arrivals straddle the wrap; the store must order them as if 0 and 1 followed 65535.
    for (uint16_t s : {65535, 0, 65534, 1}) ASSERT_GE(ReceiveSeq(s), 0);
    for (int s : {65534, 65535, 0, 1}) EXPECT_EQ(TakeSeq(), s);
    EXPECT_EQ(TakeSeq(), -100);
}

TEST_F(ReorderStoreTest, MissingPacketAnswersOnceThenPlaysOn) {
    PlayRun({10, 11, 12, 13});
    ReceiveSeq(16);
    ReceiveSeq(15);
    EXPECT_EQ(TakeSeq(), -1);  // 14 is missing
    // Answering for the gap leaves 15 and 16 stored.
    EXPECT_EQ(store.FillCount(), 2);
    EXPECT_EQ(TakeSeq(), 15);
    EXPECT_EQ(TakeSeq(), 16);
    // The window's last entry holds 16, the last number played.
    EXPECT_EQ(store.Window(3), 16);
}

TEST_F(ReorderStoreTest, LatePacketsAreDroppedUnplayed) {
    PlayRun({10, 11, 12, 13});
    // 13 was the last played, so 12 and 11 arrive behind the window.
    ReceiveSeq(14);
    ReceiveSeq(12);
    ReceiveSeq(11);
    EXPECT_EQ(TakeSeq(), 14);  // 11 and 12 freed on the way
    EXPECT_EQ(store.FillCount(), 0);

    // Only a late packet in the store: freed, nothing played.
    ReceiveSeq(13);
    EXPECT_EQ(TakeSeq(), -1);
    EXPECT_EQ(store.FillCount(), 0);
}

TEST_F(ReorderStoreTest, LateAcrossTheWrapIsStillLate) {
    PlayRun({65532, 65533, 65534, 65535});
    ReceiveSeq(0);
    ReceiveSeq(65534);
    // 65534 counts as behind 65535 even though 0 has already been played after it.
    EXPECT_EQ(TakeSeq(), 0);
    EXPECT_EQ(store.FillCount(), 0);
}

TEST_F(ReorderStoreTest, LateOrAheadAtHalfTheSequenceSpace) {
    struct Case {
        uint16_t base;  // four packets from here were played
        uint16_t seq;
        bool late;
    };
    // With 14 expected next, a forward distance up to 0x8000 is ahead and 0x8001 or more is late;
    // from 40004, 7236 lies 0x8000 ahead and 7237 lies 0x8001 ahead.
    const Case cases[] = {
        {10, 15, false},
        {10, 13, true},
        {10, 14 + 0x8000, false},
        {10, 14 + 0x8001, true},
        {40000, 40004 - 0x8000, false},
        {40000, 40004 - 0x7FFF, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.base << " then " << c.seq);
        store.Reset();
        const uint16_t b = c.base;
        PlayRun({b, static_cast<uint16_t>(b + 1), static_cast<uint16_t>(b + 2),
                 static_cast<uint16_t>(b + 3)});
        ReceiveSeq(c.seq);
        // Nothing plays either way: a packet ahead leaves a gap and a late one is freed.
        EXPECT_EQ(TakeSeq(), -1);
        EXPECT_EQ(store.FillCount(), c.late ? 0 : 1);  // a packet ahead waits
    }
}

TEST_F(ReorderStoreTest, PlaceholderComesFirst) {
    ReceiveSeq(7);
    // Added after packet 7 yet taken first, and taking it yields -1.
    store.AddPlaceholder();
    EXPECT_EQ(store.FillCount(), 2);
    EXPECT_EQ(TakeSeq(), -1);
    EXPECT_EQ(TakeSeq(), 7);
    EXPECT_EQ(TakeSeq(), -100);
}

TEST_F(ReorderStoreTest, TakeWithoutDestinationDropsThePacket) {
    ReceiveSeq(3);
    ReceiveSeq(4);
    // With no buffer the packet is still consumed and its payload length, 3 bytes, returned.
    EXPECT_EQ(store.TakeNext(nullptr), 3);
    EXPECT_EQ(TakeSeq(), 4);
}

TEST_F(ReorderStoreTest, FullStoreOverwritesTheOldest) {
    // Filled out of order so the oldest is not in slot 0.
    for (int i = 0; i < kReceiveSlots; ++i)
        ASSERT_EQ(ReceiveSeq(static_cast<uint16_t>(1000 + (i * 7 + 5) % kReceiveSlots)), i);
    int oldest = -1;
    for (int i = 0; i < kReceiveSlots; ++i) {
        if (store.Entry(i) == 1001)  // number 1000
            oldest = i;
    }
    EXPECT_EQ(store.OldestSlot(), oldest);
    // A full store frees the oldest slot when asked for one, so the fill count drops by one.
    EXPECT_EQ(store.ChooseSlot(), oldest);
    EXPECT_EQ(store.Entry(oldest), ReorderStore::kFree);
    EXPECT_EQ(store.FillCount(), kReceiveSlots - 1);
}

TEST_F(ReorderStoreTest, RawModeNumbersDatagramsByArrival) {
    // Raw datagrams are neither checked nor stripped; entries count arrivals from 1.
    options.raw = true;
    const Bytes b = {9, 8, 7};
    for (int i = 1; i <= 3; ++i) {
        const int slot = Receive(b);
        ASSERT_GE(slot, 0);
        EXPECT_EQ(store.Entry(slot), i);
        EXPECT_EQ(store.Length(slot), 3);  // nothing stripped
    }
    store.Reset();
    EXPECT_EQ(store.FillCount(), 0);
    // Reset restarts the arrival count at 1.
    EXPECT_EQ(store.Entry(Receive(b)), 1);
}

TEST_F(ReorderStoreTest, ResetForgetsTheWindow) {
    PlayRun({10, 11, 12, 13});
    store.Reset();
    // Reset zeroes all four window entries.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(store.Window(i), 0);
    ReceiveSeq(40);  // would be "ahead" if the old window were still consecutive
    EXPECT_EQ(TakeSeq(), 40);
}

// --- arrival statistics ---

class SenderStatisticsTest : public ::testing::Test {
  protected:
    // Only peers[1] is active with SSRC 77, the SSRC every Arrive reports.
    void SetUp() override {
        peers[1].active = true;
        peers[1].ssrc = 77;
    }
    // v is the sequence value and t the arrival time in milliseconds, which lastArrivalMs stores
    // as given.
    void Arrive(int32_t v, uint32_t t) { UpdateSenderStatistics(peers, kMaxPeers, 77, v, t); }
    const PeerStats& stats() const { return peers[1].stats; }
    Peer peers[kMaxPeers];
};

TEST_F(SenderStatisticsTest, CountsSequenceErrors) {
    struct Case {
        const char* name;
        std::vector<int32_t> values;
        uint32_t errors;
    };
    // In {5, 6, 0, 7} both the drop to 0 and the jump back to 7 count; 65536 after 65535 and then
    // 1 are in order, so values compare modulo 65536.
    const Case cases[] = {
        {"in order", {5, 6, 7, 8}, 0},
        {"gap", {5, 6, 9, 10}, 1},
        {"duplicate counts twice", {5, 6, 0, 7}, 2},
        {"wrap is in order", {65535, 65536, 1, 2}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peers[1].stats = {};
        uint32_t t = 1000;
        // Arrivals every 20 ms starting at 1020.
        for (int32_t v : c.values) Arrive(v, t += 20);
        EXPECT_EQ(stats().sequenceErrors, c.errors);
        EXPECT_EQ(stats().lastSequence, static_cast<uint32_t>(c.values.back()));
    }
}

TEST_F(SenderStatisticsTest, JitterFollowsArrivalSpread) {
    Arrive(1, 1000);
    EXPECT_EQ(stats().lastArrivalMs, 1000u);
    EXPECT_EQ(stats().jitterUs, 0u);
    Arrive(2, 1020);  // d 20000, D 20000: jumps up
    EXPECT_EQ(stats().jitterUs, 20000u);
    EXPECT_EQ(stats().peakJitterUs, 20000u);
    Arrive(3, 1040);  // D 0: decays by a twentieth
    EXPECT_EQ(stats().jitterUs, 19000u);
    EXPECT_EQ(stats().peakJitterUs, 20000u);
    // Steady 20 ms arrivals: the peak is held for a second, then follows the smoothed value.
    uint32_t t = 1040;
    int32_t v = 3;
    while (t < 2020) Arrive(++v, t += 20);
    EXPECT_EQ(stats().peakJitterUs, 20000u);
    Arrive(++v, t += 20);
    EXPECT_EQ(stats().peakJitterUs, stats().jitterUs);
    EXPECT_LT(stats().peakJitterUs, 20000u);

    // A long silence is limited to two seconds.
    Arrive(++v, t += 60000);
    // A 60000 ms gap is counted as 2 000 000 µs.
    EXPECT_EQ(stats().lastInterArrivalUs, 2000000u);
    // Time going backwards reuses the smoothed jitter as the inter-arrival time.
    const uint32_t j = stats().jitterUs;
    // Five milliseconds before the previous arrival.
    Arrive(++v, t - 5);
    EXPECT_EQ(stats().lastInterArrivalUs, j);
}

TEST_F(SenderStatisticsTest, OnlyTheFirstActivePeerWithTheSsrcCounts) {
    peers[0].ssrc = 77;  // inactive
    // An active copy with the same SSRC, placed after peers[1].
    peers[2] = peers[1];
    Arrive(1, 1000);
    EXPECT_EQ(peers[0].stats.lastArrivalMs, 0u);
    EXPECT_EQ(peers[1].stats.lastArrivalMs, 1000u);
    EXPECT_EQ(peers[2].stats.lastArrivalMs, 0u);
    UpdateSenderStatistics(peers, kMaxPeers, 78, 1, 2000);  // unknown: ignored
    EXPECT_EQ(peers[1].stats.lastArrivalMs, 1000u);
}

TEST(PeerMinimumsTest, SmallestOverActivePeersWithSsrc) {
    Peer peers[4];
    // Default peers give no qualifying peer.
    EXPECT_FALSE(MinimumOverPeers(peers, 4).found);
    auto set = [&](int i, bool active, uint32_t ssrc, uint32_t jitter, uint32_t errors) {
        peers[i].active = active;
        peers[i].ssrc = ssrc;
        peers[i].stats.peakJitterUs = jitter;
        peers[i].stats.sequenceErrors = errors;
    };
    set(0, true, 0, 1, 1);   // no SSRC yet
    set(1, false, 5, 2, 2);  // inactive
    set(2, true, 6, 900, 3);
    set(3, true, 7, 400, 9);
    // Only peers 2 and 3 qualify, and each field's minimum is taken separately: jitter 400 comes
    // from peer 3, errors 3 from peer 2, while the smaller values on peers 0 and 1 are ignored.
    const PeerMinimums m = MinimumOverPeers(peers, 4);
    EXPECT_TRUE(m.found);
    EXPECT_EQ(m.peakJitterUs, 400u);
    EXPECT_EQ(m.sequenceErrors, 3u);
}

}  // namespace
}  // namespace tavo::net
