#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial_port.h"

namespace tavo::platform {
namespace {

// A pseudo-terminal: the port under test opens the slave; the test plays the far end on the
// master.
class PseudoTerminal {
  public:
    PseudoTerminal() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0)
            slavePath_ = ::ptsname(master_);
    }
    ~PseudoTerminal() { CloseMaster(); }
    bool Ok() const { return master_ >= 0 && !slavePath_.empty(); }
    const std::string& SlavePath() const { return slavePath_; }
    int Master() const { return master_; }
    void CloseMaster() {
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }
    void Send(const std::string& text) const {
        ASSERT_EQ(::write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // What the port wrote, until `count` bytes came or the far end stayed silent for a while.
    std::string Receive(size_t count) const {
        std::string got;
        char buf[4096];
        while (got.size() < count) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0)
                break;
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }

  private:
    int master_ = -1;
    std::string slavePath_;
};

// Reads through the port until `count` bytes came; the data crosses the terminal layer
// asynchronously, so an empty read only means "not yet" within the bound.
std::string ReadPort(SerialPort& port, size_t count) {
    std::string got;
    uint8_t buf[256];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
        ssize_t n = port.Read(buf, sizeof buf);
        if (n < 0)
            break;
        if (n == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        got.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
    }
    return got;
}

TEST(SerialPortPath, MapsPortNumbersToDevices) {
    const struct {
        int comPort;
        const char* path;
    } cases[] = {
        {0, ""},
        {-3, ""},
        {1, "/dev/ttyS0"},
        {4, "/dev/ttyS3"},
        {99, "/dev/ttyS98"},
        {100, "/dev/ttyUSB0"},
        {107, "/dev/ttyUSB7"},
    };
    for (const auto& c : cases) EXPECT_EQ(SerialPortPath(c.comPort), c.path) << c.comPort;
}

class SerialPortTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pty_.Ok());
        ASSERT_TRUE(port_.Open(pty_.SlavePath())) << std::strerror(errno);
    }
    PseudoTerminal pty_;
    SerialPort port_;
};

TEST_F(SerialPortTest, OpensExclusiveRawAndReleasesOnClose) {
    EXPECT_TRUE(port_.IsOpen());
    EXPECT_EQ(port_.Path(), pty_.SlavePath());
    // A second opener is turned away, except a privileged one, which can still see the flag.
    int other = ::open(pty_.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (other < 0) {
        EXPECT_EQ(errno, EBUSY);
        return;
    }
    int exclusive = 0;
    ASSERT_EQ(::ioctl(other, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    termios tio{};
    ASSERT_EQ(::tcgetattr(other, &tio), 0);
    EXPECT_EQ(tio.c_lflag & (ECHO | ICANON | ISIG), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_iflag & (ICRNL | IXON), 0u);
    port_.Close();
    EXPECT_FALSE(port_.IsOpen());
    ASSERT_EQ(::ioctl(other, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    ::close(other);
}

// A pseudo-terminal keeps speed and stop bits but always runs 8 data bits without parity, so
// it also stands for a device that ignores a setting.
TEST_F(SerialPortTest, ConfiguresAndReadsBack) {
    const struct {
        int baud, stopBits;
        SerialState expected;
    } cases[] = {
        {4800, 1, {4800, 8, 0, 1}},       {9600, 2, {9600, 8, 0, 2}},
        {115200, 0, {115200, 8, 0, 2}},  // anything but 1 means two stop bits
        {9700, 1, {9600, 8, 0, 1}},      // within 2 % of a standard rate
        {1000000, 1, {1000000, 8, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.baud);
        ASSERT_TRUE(port_.Configure(c.baud, 8, 0, c.stopBits)) << std::strerror(errno);
        SerialState s;
        ASSERT_TRUE(port_.ReadState(s));
        EXPECT_EQ(s.baudRate, c.expected.baudRate);
        EXPECT_EQ(s.dataBits, c.expected.dataBits);
        EXPECT_EQ(s.parity, c.expected.parity);
        EXPECT_EQ(s.stopBits, c.expected.stopBits);
    }
}

TEST_F(SerialPortTest, RejectsWhatTheDeviceCannotDoAndKeepsTheOldState) {
    ASSERT_TRUE(port_.Configure(19200, 8, 0, 1));
    const struct {
        int baud, dataBits, parity;
    } cases[] = {
        {1234, 8, 0}, {0, 8, 0},    {-9600, 8, 0}, {9900, 8, 0},  // no standard rate near
        {9600, 9, 0}, {9600, 4, 0},                               // no such character size
        {9600, 7, 0}, {9600, 8, 1},                               // ignored by the device
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.baud << "/" << c.dataBits << "/" << c.parity);
        errno = 0;
        EXPECT_FALSE(port_.Configure(c.baud, c.dataBits, c.parity, 1));
        EXPECT_EQ(errno, EINVAL);
        SerialState s;
        ASSERT_TRUE(port_.ReadState(s));
        EXPECT_EQ(s.dataBits, 8);
        EXPECT_EQ(s.parity, 0);
        EXPECT_EQ(s.baudRate, 19200);
    }
}

TEST_F(SerialPortTest, ReadsAndWritesWithoutWaiting) {
    uint8_t buf[16];
    EXPECT_EQ(port_.Read(buf, sizeof buf), 0);

    pty_.Send("from the far end\n\r\x03");
    EXPECT_EQ(ReadPort(port_, 19), "from the far end\n\r\x03");

    const std::string out = "to the far end\n";
    EXPECT_EQ(port_.Write(reinterpret_cast<const uint8_t*>(out.data()), out.size()),
              static_cast<ssize_t>(out.size()));
    EXPECT_EQ(pty_.Receive(out.size()), out);

    // Nobody reads the far end: the port takes less and less and finally nothing, and never
    // blocks.
    std::vector<uint8_t> block(4096, 0x5A);
    size_t total = 0;
    ssize_t n = 0;
    do {
        n = port_.Write(block.data(), block.size());
        ASSERT_GE(n, 0);
        total += static_cast<size_t>(n);
        ASSERT_LT(total, 64u << 20);
    } while (n != 0);
    EXPECT_GT(total, 0u);
}

TEST_F(SerialPortTest, WriteFailsOnceTheFarEndIsGone) {
    pty_.CloseMaster();
    const uint8_t byte = 1;
    EXPECT_EQ(port_.Write(&byte, 1), -1);
    EXPECT_EQ(errno, EIO);
}

TEST(SerialPortErrors, ReportTheSystemError) {
    SerialPort port;
    EXPECT_FALSE(port.Open("/nonexistent/ttyS0"));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(port.IsOpen());

    uint8_t byte = 0;
    SerialState s;
    EXPECT_EQ(port.Read(&byte, 1), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(port.Write(&byte, 1), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_FALSE(port.Configure(9600, 8, 0, 1));
    EXPECT_EQ(errno, EBADF);

    // A device that is no terminal opens, but has no line state.
    ASSERT_TRUE(port.Open("/dev/null"));
    EXPECT_FALSE(port.ReadState(s));
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_FALSE(port.Configure(9600, 8, 0, 1));
}

}  // namespace
}  // namespace tavo::platform
