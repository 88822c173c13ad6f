/*
 * Exercises SerialMetadata against a pseudo-terminal: the port is given its device path by a
 * resolver callback that returns the slave's path, and the test plays the far end on the master.
 * Extension builds the metadata records a sender would produce; the port parses them with
 * ParseMetadataExtension, skips a record whose counter repeats the last one, and writes the data
 * to the terminal, while ReadIntake hands back whatever the far end sent. CapturedLogTest records
 * the port's log, and several checks search it for exact wording, so those log lines are part of
 * what is tested. The busy-writer test depends on nobody reading the master, so the terminal fills
 * and writes stay pending.
 */
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "monitor/serial_metadata.h"
#include "support/captured_log.h"

namespace tavo::monitor {
namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// The far end of the metadata port: the port opens the slave of a pseudo-terminal, the test
// reads and writes the master.
class PseudoTerminal {
  public:
    // grantpt and unlockpt must succeed before the slave can be opened. On any failure slavePath_
    // stays empty, which Ok reports and SetUp asserts. O_NOCTTY keeps the terminal from becoming
    // the test's controlling terminal.
    PseudoTerminal() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0)
            slavePath_ = ::ptsname(master_);
    }
    ~PseudoTerminal() {
        if (master_ >= 0)
            ::close(master_);
    }
    bool Ok() const { return master_ >= 0 && !slavePath_.empty(); }
    const std::string& SlavePath() const { return slavePath_; }
    void Send(const std::string& bytes) const {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // What is there now, waiting at most `waitMs` for the first byte.
    std::string Take(int waitMs) const {
        // Only the first poll waits up to waitMs. Later polls use a zero timeout, so the loop
        // collects what is already buffered and returns as soon as nothing more is pending.
        std::string got;
        char buf[4096];
        pollfd p{master_, POLLIN, 0};
        while (::poll(&p, 1, got.empty() ? waitMs : 0) > 0) {
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }
    // What the port wrote up to and including `end`; the bound only ends a broken run.
    std::string TakeThrough(const std::string& end) const {
        std::string got;
        auto deadline = Clock::now() + std::chrono::seconds(5);
        while (got.find(end) == std::string::npos && Clock::now() < deadline) got += Take(100);
        return got;
    }

  private:
    int master_ = -1;
    std::string slavePath_;
};

// A metadata extension as the sender builds it: "TA", length in words, byte 4, size, counter,
// kind, data, zero padding to whole words. sizeField < 0 takes the data size.
Bytes Extension(int counter, const std::string& data, int kind = 0, int sizeField = -1) {
    // The header takes 9 bytes and the whole record is padded to 4 + 4 × words bytes. For "short"
    // (5 bytes), words = 3 + 1 = 4 and the record is 20 bytes, so 11 bytes follow the header: the
    // data and six zeros. Bytes 2 and 4 stay zero.
    const int size = sizeField < 0 ? static_cast<int>(data.size()) : sizeField;
    const int words = 3 + static_cast<int>(data.size()) / 4;
    Bytes e(9 + data.size(), 0);
    e[0] = 'T';
    e[1] = 'A';
    e[3] = static_cast<uint8_t>(words);
    e[5] = static_cast<uint8_t>(size >> 8);
    e[6] = static_cast<uint8_t>(size);
    e[7] = static_cast<uint8_t>(counter);
    e[8] = static_cast<uint8_t>(kind);
    std::copy(data.begin(), data.end(), e.begin() + 9);
    e.resize(4 + 4 * static_cast<size_t>(words), 0);
    return e;
}

size_t CountOf(const std::string& text, const std::string& what) {
    size_t count = 0;
    // The search resumes one past each hit, so overlapping occurrences are counted too.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

class SerialMetadataTest : public test::CapturedLogTest {
  protected:
    void SetUp() override {
        // The base SetUp starts log capture before the port or the pseudo-terminal can log
        // anything.
        CapturedLogTest::SetUp();
        ASSERT_TRUE(pty_.Ok());
    }
    // Opens on the pseudo-terminal (or on `path` when given) with the port number 5.
    void OpenPort(net::SerialSettings settings = {5, 9600, 8, 0, 1}, std::string path = {}) {
        // The resolver lambda reads resolvedPath_ while Open runs, so the path must be set first.
        resolvedPath_ = path.empty() ? pty_.SlavePath() : path;
        port_.Open(settings);
    }
    void Write(const Bytes& extension) {
        port_.WriteReceivedMetadata(extension.data(), extension.size());
    }
    // Everything ReadIntake yields until `count` bytes came; each yield is at most `capacity`.
    std::string Intake(size_t count, size_t capacity, std::vector<size_t>* yields = nullptr) {
        std::string got;
        Bytes buf(capacity);
        auto deadline = Clock::now() + std::chrono::seconds(5);
        while (got.size() < count && Clock::now() < deadline) {
            size_t n = port_.ReadIntake(buf.data(), buf.size());
            EXPECT_LE(n, capacity);
            if (n == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            if (yields)
                yields->push_back(n);
            got.append(reinterpret_cast<const char*>(buf.data()), n);
        }
        return got;
    }

    PseudoTerminal pty_;
    std::string resolvedPath_;
    std::vector<int> resolvedNumbers_;
    // The resolver records every port number it is asked for. Tests use this to check that Open
    // asked for a path, or that port number 0 did not ask.
    SerialMetadata port_{[this](int n) {
        resolvedNumbers_.push_back(n);
        return resolvedPath_;
    }};
};

// Open logs the terminal's settings as it found them, then the requested settings once they are
// applied; here that includes the stop-bit value 2.
TEST_F(SerialMetadataTest, OpenConfiguresThePortAndLogsBeforeAndAfter) {
    OpenPort({5, 9600, 8, 0, 2});
    ASSERT_TRUE(port_.IsOpen());
    EXPECT_EQ(resolvedNumbers_, std::vector<int>{5});
    EXPECT_EQ(port_.LastMetadataCounter(), -1);
    std::string log = LogContents();
    // A fresh pseudo-terminal runs at 38400 baud, 8 data bits, no parity, one stop bit.
    EXPECT_NE(log.find("Comm port from config:38400,8,0,0"), std::string::npos) << log;
    EXPECT_NE(log.find("Comm port initialized successfully:9600,8,0,2"), std::string::npos) << log;
}

// Each case fails at a different step. The first cannot open, the second opens a file that is no
// terminal, and the last two fail when the settings are applied. In every case the port must end
// closed, with no success line, and must then neither read nor write.
TEST_F(SerialMetadataTest, PortThatCannotBeUsedOnlyLogs) {
    const struct {
        const char* name;
        std::string path;
        net::SerialSettings settings;
        std::string logLine;
    } cases[] = {
        {"missing",
         "/nonexistent/ttyS4",
         {5, 9600, 8, 0, 1},
         "Can not open Comm port:/nonexistent/ttyS4"},
        {"no terminal", "/dev/null", {5, 9600, 8, 0, 1}, "Can not get Comm state of:/dev/null"},
        {"no such rate",
         pty_.SlavePath(),
         {5, 1234, 8, 0, 1},
         "Can not set Comm state of:" + pty_.SlavePath()},
        {"setting ignored",
         pty_.SlavePath(),
         {5, 9600, 8, 1, 1},
         "Can not set Comm state of:" + pty_.SlavePath()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the log written after this offset belongs to the current case.
        const size_t before = LogContents().size();
        OpenPort(c.settings, c.path);
        EXPECT_FALSE(port_.IsOpen());
        const std::string log = LogContents().substr(before);
        EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
        EXPECT_EQ(log.find("initialized successfully"), std::string::npos) << log;

        // Neither read nor written.
        pty_.Send("ignored");
        uint8_t buf[16];
        EXPECT_EQ(port_.ReadIntake(buf, sizeof buf), 0u);
        Write(Extension(1, "lost"));
        EXPECT_EQ(LogContents().find("COM: transmitting"), std::string::npos);
        // Empties whatever the master has to read, so none of it is taken for output of the next
        // case.
        pty_.Take(0);
    }
}

// Port number 0 closes an open port without calling the resolver again, so the count stays 1, and
// without logging anything that mentions Comm.
TEST_F(SerialMetadataTest, PortNumberZeroClosesWithoutLooking) {
    OpenPort();
    ASSERT_TRUE(port_.IsOpen());
    const size_t before = LogContents().size();
    port_.Open({0, 9600, 8, 0, 1});
    EXPECT_FALSE(port_.IsOpen());
    EXPECT_EQ(resolvedNumbers_.size(), 1u);
    EXPECT_EQ(LogContents().substr(before).find("Comm"), std::string::npos);
}

// An empty read returns 0 and logs nothing. The 2500 bytes must come back complete in pieces no
// larger than kReadSlotBytes, and each piece is logged with its own size.
TEST_F(SerialMetadataTest, ReadIntakeYieldsWhatArrivedInSlotSizedPieces) {
    OpenPort();
    ASSERT_TRUE(port_.IsOpen());
    uint8_t buf[1500];
    EXPECT_EQ(port_.ReadIntake(buf, sizeof buf), 0u);
    EXPECT_EQ(LogContents().find("Received"), std::string::npos);

    std::string sent;
    for (int i = 0; i < 2500; ++i) sent.push_back(static_cast<char>('a' + i % 26));
    pty_.Send(sent);
    std::vector<size_t> yields;
    EXPECT_EQ(Intake(sent.size(), sizeof buf, &yields), sent);
    const std::string log = LogContents();
    for (size_t n : yields) {
        EXPECT_LE(n, SerialMetadata::kReadSlotBytes);
        EXPECT_NE(log.find("Received " + std::to_string(n) + " bytes"), std::string::npos);
    }

    // A small destination loses nothing: the rest waits for the next call.
    pty_.Send("0123456789");
    EXPECT_EQ(Intake(10, 3), "0123456789");

    // Draining without a destination.
    pty_.Send("drained");
    size_t drained = 0;
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (drained < 7 && Clock::now() < deadline) drained += port_.ReadIntake(nullptr, 0);
    EXPECT_EQ(drained, 7u);
}

// Each case ends with an extension whose counter, 200, differs from every counter used in the
// cases. Chunks keep their order, so once its data arrives, everything before it has been written.
// The log holds one transmitting line per written chunk, plus one for that end marker.
TEST_F(SerialMetadataTest, WritesEachReceivedChunkOnce) {
    const std::string kEnd = "#end#";
    const int kEndCounter = 200;
    const struct {
        const char* name;
        std::vector<Bytes> packets;
        std::string written;
        size_t transmitLines;
    } cases[] = {
        {"every chunk comes in four packets",
         {Extension(0, "abc"), Extension(0, "abc"), Extension(0, "abc"), Extension(0, "abc"),
          Extension(1, "defgh"), Extension(1, "defgh"), Extension(1, "defgh"),
          Extension(1, "defgh")},
         "abcdefgh",
         2},
        {"only a repeat of the last counter is dropped",
         {Extension(3, "x"), Extension(4, "y"), Extension(3, "z")},
         "xyz",
         3},
        {"the first counter after opening always differs", {Extension(255, "first")}, "first", 1},
        {"other kinds are skipped but their counter counts",
         {Extension(7, "data", 1), Extension(7, "same"), Extension(8, "next")},
         "next",
         1},
        {"size zero is skipped", {Extension(9, "zero", 0, 0), Extension(10, "ok")}, "ok", 1},
        {"the size cannot reach past the extension",
         {Extension(11, "short", 0, 1000)},
         std::string("short\0\0\0\0\0\0", 11),  // the extension ends with its padding
         1},
        {"an extension without a kind byte is skipped",
         {Bytes{'T', 'A', 0, 2, 0, 0, 4, 12}, Extension(12, "kept")},
         "kept",
         1},
        {"the declared size, not the padding, is written",
         {Extension(13, "abcdef", 0, 2)},
         "ab",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reopening for each case resets the last counter, so one case's counters cannot suppress
        // the next case's.
        OpenPort();
        ASSERT_TRUE(port_.IsOpen());
        const size_t before = LogContents().size();
        for (const Bytes& p : c.packets) Write(p);
        Write(Extension(kEndCounter, kEnd));
        std::string got = pty_.TakeThrough(kEnd);
        EXPECT_EQ(got, c.written + kEnd);
        const std::string log = LogContents().substr(before);
        EXPECT_EQ(CountOf(log, "COM: transmitting"), c.transmitLines + 1) << log;
    }
    // The transmitting line names the byte count, which is 5 for chunks such as "defgh" and
    // "first".
    EXPECT_NE(LogContents().find("COM: transmitting 5 bytes of metadata to Comm port"),
              std::string::npos);
}

// Right after opening the last counter is -1. Reopening resets it, so the same counter 42 is
// written a second time.
TEST_F(SerialMetadataTest, ReopeningForgetsTheLastCounter) {
    OpenPort();
    Write(Extension(42, "once"));
    EXPECT_EQ(port_.LastMetadataCounter(), 42);
    OpenPort();
    EXPECT_EQ(port_.LastMetadataCounter(), -1);
    Write(Extension(42, "twice"));
    EXPECT_EQ(pty_.TakeThrough("twice"), "oncetwice");
}

TEST_F(SerialMetadataTest, BusyWriterDropsTheSeventeenthChunkAndKeepsTheOrder) {
    OpenPort();
    ASSERT_TRUE(port_.IsOpen());
    // Nobody reads the far end, so the terminal fills and chunks stay in progress.
    const size_t kChunk = SerialMetadata::kWriteRecordBytes - 9;
    std::string expected;
    int i = 0;
    // Fresh counters keep every chunk from being skipped. The loop stops once all kWriteRecords
    // records are pending, and the bound of 250 stops a run where the terminal never fills.
    for (; port_.WritesInProgress() < SerialMetadata::kWriteRecords; ++i) {
        ASSERT_LT(i, 250) << "the terminal never filled";
        std::string data(kChunk, static_cast<char>(i));
        Write(Extension(i, data));
        expected += data;
    }
    // The kernel moves terminal data on asynchronously for a little while: keep the 16 records
    // busy until it has settled, so the next chunk finds them all in progress.
    for (int stable = 0; stable < 10;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Write(Extension(i - 1, "flush only"));  // a repeated counter writes nothing new
        if (port_.WritesInProgress() == SerialMetadata::kWriteRecords) {
            ++stable;
            continue;
        }
        stable = 0;
        ASSERT_LT(i, 250) << "the terminal never filled";
        std::string data(kChunk, static_cast<char>(i));
        Write(Extension(i, data));
        expected += data;
        ++i;
    }
    const size_t transmitted = CountOf(LogContents(), "COM: transmitting");
    // Every distinct chunk so far, including those still pending, was logged once as transmitting.
    EXPECT_EQ(transmitted, static_cast<size_t>(i));

    // No record is free, so this chunk is dropped. It gets no log line, leaves the pending count
    // unchanged, and is never added to `expected`.
    Write(Extension(i, std::string(kChunk, static_cast<char>(i))));
    EXPECT_EQ(port_.WritesInProgress(), SerialMetadata::kWriteRecords);
    EXPECT_EQ(CountOf(LogContents(), "COM: transmitting"), transmitted);

    // Reading the far end frees the port; the records go out at later calls, even those that
    // repeat the last counter and write nothing new.
    const Bytes repeat = Extension(i, "repeat");
    std::string got;
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (got.size() < expected.size() && Clock::now() < deadline) {
        got += pty_.Take(10);
        Write(repeat);
    }
    EXPECT_EQ(port_.WritesInProgress(), 0);
    got += pty_.Take(100);
    ASSERT_EQ(got.size(), expected.size());
    // The strings are compared with == so that a failure does not print two very long strings.
    EXPECT_TRUE(got == expected) << "chunks lost, reordered or the dropped one written";
}

// One thread reads while the main thread writes 100 chunks with distinct counters. Both directions
// must arrive whole and in order.
TEST_F(SerialMetadataTest, ReadingAndWritingFromTwoThreads) {
    OpenPort();
    ASSERT_TRUE(port_.IsOpen());
    const std::string incoming(3000, 'r');
    std::string readBack;
    std::thread reader([&] { readBack = Intake(incoming.size(), 1000); });
    pty_.Send(incoming);
    std::string expected;
    for (int i = 0; i < 100; ++i) {
        std::string data = "w" + std::to_string(i) + ";";
        Write(Extension(i, data));
        expected += data;
    }
    reader.join();
    EXPECT_EQ(readBack, incoming);
    EXPECT_EQ(pty_.TakeThrough("w99;"), expected);
}

// The chunk's data points into the given buffer at offset 9. The size is the smaller of the
// declared size and what the length leaves: 0x0102 is 258, but only 11 bytes remain, so size is
// 11. A length of 0 or 8 lacks the kind byte and fails, a null buffer fails, and a length of
// exactly 9 succeeds with size 0.
TEST(MetadataExtension, ParsingStaysInsideTheGivenLength) {
    const Bytes e = Extension(77, "hello", 3, 0x0102);
    MetadataChunk chunk;
    ASSERT_TRUE(ParseMetadataExtension(e.data(), e.size(), chunk));
    EXPECT_EQ(chunk.counter, 77);
    EXPECT_EQ(chunk.kind, 3);
    EXPECT_EQ(chunk.data, e.data() + 9);
    EXPECT_EQ(chunk.size, e.size() - 9);

    for (size_t length : {size_t{0}, size_t{8}})
        EXPECT_FALSE(ParseMetadataExtension(e.data(), length, chunk)) << length;
    EXPECT_FALSE(ParseMetadataExtension(nullptr, 100, chunk));
    ASSERT_TRUE(ParseMetadataExtension(e.data(), 9, chunk));
    EXPECT_EQ(chunk.size, 0u);
}

}  // namespace
}  // namespace tavo::monitor
