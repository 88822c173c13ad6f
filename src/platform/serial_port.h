#pragma once
// A serial port as a non-blocking terminal descriptor: raw mode, exclusive, reads and writes
// that never wait.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavo::platform {

// Device path of a port number: N means /dev/ttyS(N-1), and N of 100 or more /dev/ttyUSB(N-100).
// Empty for 0 and negative numbers.
std::string SerialPortPath(int comPort);

// The line settings of a port. stopBits is the count (1 or 2); parity is the parity-check flag.
struct SerialState {
    int baudRate = 0;
    int dataBits = 0;
    int parity = 0;
    int stopBits = 0;
};

class SerialPort {
  public:
    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens for reading and writing without waiting. A terminal is taken exclusively and put in
    // raw mode, reads returning at once with what has arrived. Anything else stays open as it
    // is, so that ReadState is what rejects it. False (errno set) when it cannot be opened.
    bool Open(const std::string& path);
    bool IsOpen() const { return fd_ >= 0; }
    int Descriptor() const { return fd_; }
    const std::string& Path() const { return path_; }

    // Baud rate (the nearest standard rate within 2 %), 5 to 8 data bits, parity check (even
    // parity) when parityFlag is not 0, one stop bit when stopBits is 1, else two. False (errno
    // set) when a value has no equivalent or the terminal refused it.
    bool Configure(int baudRate, int dataBits, int parityFlag, int stopBits);
    // False (errno set) when the descriptor is no terminal.
    bool ReadState(SerialState& state) const;

    // Bytes read, 0 when nothing has arrived, -1 on error (errno set).
    ssize_t Read(uint8_t* dest, size_t capacity);
    // Bytes written (may be fewer than length, 0 when the port takes nothing now), -1 on error.
    ssize_t Write(const uint8_t* src, size_t length);

    void Close();

  private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace tavo::platform
