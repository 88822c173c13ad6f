/*
 * Maps port numbers to device paths and drives a serial device through termios. Open takes the
 * device non-blocking and, for a terminal, exclusively and in raw mode. Configure turns the
 * requested values into termios flags through the speed table and CharSizeOf, applies them, checks
 * them with ReadState and puts the old settings back on any mismatch. Read and Write share
 * Transfer, which turns "would block" into 0. Close drops the exclusive hold before closing.
 */
#include "platform/serial_port.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

namespace tavo::platform {

namespace {

struct SpeedEntry {
    int rate;
    speed_t speed;
};

// Pairs each supported rate with its termios constant; NearestSpeed searches it by number and
// RateOf by constant, so a rate missing here can neither be set nor read back.
constexpr SpeedEntry kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// A UART keeps in step with a rate that is off by up to about 2 %, so such a rate is taken as
// the standard one; anything further away has no equivalent.
const SpeedEntry* NearestSpeed(int rate) {
    if (rate <= 0)
        return nullptr;
    const SpeedEntry* best = nullptr;
    long bestDiff = 0;
    for (const SpeedEntry& e : kSpeeds) {
        long diff = std::labs(static_cast<long>(e.rate) - rate);
        if (!best || diff < bestDiff) {
            best = &e;
            bestDiff = diff;
        }
    }
    // Rejects a miss of more than 2 % of the standard rate: 9700 picks 9600, off by 100, and 100 *
    // 50 = 5000 is within 9600; 10000 is off by 400, and 20000 exceeds 9600.
    if (bestDiff * 50 > best->rate)
        return nullptr;
    return best;
}

int RateOf(speed_t speed) {
    for (const SpeedEntry& e : kSpeeds) {
        if (e.speed == speed)
            return e.rate;
    }
    // An unknown speed reads as 0, which never equals a requested rate in Configure.
    return 0;
}

bool CharSizeOf(int dataBits, tcflag_t& size) {
    switch (dataBits) {
        case 5:
            size = CS5;
            return true;
        case 6:
            size = CS6;
            return true;
        case 7:
            size = CS7;
            return true;
        case 8:
            size = CS8;
            return true;
        default:
            return false;
    }
}

int DataBitsOf(tcflag_t cflag) {
    switch (cflag & CSIZE) {
        case CS5:
            return 5;
        case CS6:
            return 6;
        case CS7:
            return 7;
        // CSIZE holds only the four sizes, so this case is CS8.
        default:
            return 8;
    }
}

}  // namespace

std::string SerialPortPath(int comPort) {
    if (comPort <= 0)
        return {};
    // Numbers from 100 up name USB adapters: 105 gives /dev/ttyUSB5, while 3 below gives
    // /dev/ttyS2.
    if (comPort >= 100)
        return "/dev/ttyUSB" + std::to_string(comPort - 100);
    return "/dev/ttyS" + std::to_string(comPort - 1);
}

SerialPort::~SerialPort() {
    Close();
}

bool SerialPort::Open(const std::string& path) {
    Close();
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    if (::isatty(fd)) {
        termios tio{};
        // TIOCEXCL makes further opens of this terminal fail with EBUSY except for privileged
        // callers; errno is saved because close may overwrite it.
        if (::ioctl(fd, TIOCEXCL) != 0 || ::tcgetattr(fd, &tio) != 0) {
            int err = errno;
            ::close(fd);
            errno = err;
            return false;
        }
        ::cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        // With VMIN and VTIME both 0 a read returns at once with whatever is buffered, possibly
        // nothing.
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
            int err = errno;
            ::close(fd);
            errno = err;
            return false;
        }
    }
    fd_ = fd;
    path_ = path;
    return true;
}

bool SerialPort::Configure(int baudRate, int dataBits, int parityFlag, int stopBits) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    const SpeedEntry* speed = NearestSpeed(baudRate);
    tcflag_t size = 0;
    if (!speed || !CharSizeOf(dataBits, size)) {
        errno = EINVAL;
        return false;
    }
    termios before{};
    if (::tcgetattr(fd_, &before) != 0)
        return false;
    termios tio = before;
    // Size, parity and stop bits are all cleared first so earlier settings don't mix with the new
    // ones; PARODD stays clear, so parity is even.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
    tio.c_cflag |= size;
    if (parityFlag != 0) {
        tio.c_cflag |= PARENB;
        tio.c_iflag |= INPCK;
    } else {
        tio.c_iflag &= ~static_cast<tcflag_t>(INPCK);
    }
    // Any count other than 1, 0 included, selects two stop bits.
    if (stopBits != 1)
        tio.c_cflag |= CSTOPB;
    if (::cfsetispeed(&tio, speed->speed) != 0 || ::cfsetospeed(&tio, speed->speed) != 0)
        return false;
    if (::tcsetattr(fd_, TCSANOW, &tio) != 0)
        return false;
    // tcsetattr succeeds when any one change was taken, and some devices quietly ignore what
    // they cannot do (a pseudo-terminal always runs 8 data bits without parity): only the
    // read-back tells. A refused set leaves the line as it was.
    SerialState now;
    if (!ReadState(now))
        return false;
    if (now.baudRate != speed->rate || now.dataBits != dataBits ||
        now.parity != (parityFlag != 0 ? 1 : 0) || now.stopBits != (stopBits == 1 ? 1 : 2)) {
        ::tcsetattr(fd_, TCSANOW, &before);
        errno = EINVAL;
        return false;
    }
    return true;
}

bool SerialPort::ReadState(SerialState& state) const {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0)
        return false;
    state.baudRate = RateOf(::cfgetospeed(&tio));
    state.dataBits = DataBitsOf(tio.c_cflag);
    state.parity = (tio.c_cflag & PARENB) ? 1 : 0;
    state.stopBits = (tio.c_cflag & CSTOPB) ? 2 : 1;
    return true;
}

namespace {
// One read or write on a non-blocking descriptor: retried when interrupted, 0 when it would
// block.
template <class Call>
ssize_t Transfer(int fd, Call call) {
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    for (;;) {
        const ssize_t n = call();
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        // A non-blocking descriptor with no data or no room reports EAGAIN, returned here as 0 so
        // it reads like an empty transfer.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return -1;
    }
}
}  // namespace

ssize_t SerialPort::Read(uint8_t* dest, size_t capacity) {
    return Transfer(fd_, [&] { return ::read(fd_, dest, capacity); });
}

ssize_t SerialPort::Write(const uint8_t* src, size_t length) {
    // A zero-length write on an open port returns 0 without a system call; on a closed one
    // Transfer still reports EBADF.
    if (fd_ >= 0 && length == 0)
        return 0;
    return Transfer(fd_, [&] { return ::write(fd_, src, length); });
}

void SerialPort::Close() {
    if (fd_ >= 0) {
        // Give up the exclusive hold first: a pseudo-terminal outlives this descriptor.
        if (::isatty(fd_))
            ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
        // Marking the descriptor closed makes a second Close, and the destructor after Close, do
        // nothing but clear the path.
        fd_ = -1;
    }
    path_.clear();
}

}  // namespace tavo::platform
