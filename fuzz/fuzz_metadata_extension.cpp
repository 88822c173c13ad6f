// Received metadata extensions from the fuzzer, written to a pseudo-terminal standing for the
// serial port: nothing may read outside the extension, whatever its size field says, and a
// full port or a flood of chunks must never crash or wait. The first input byte steers the far
// end (bit 0: read what the port wrote; bit 1: feed bytes for the read intake); the rest is
// the extension.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "monitor/serial_metadata.h"

namespace {

struct FarEnd {
    FarEnd() {
        tavo::fuzz::WorkDir();  // silences the log
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            std::abort();
        slave = ::ptsname(master);
        port.Open({1, 9600, 8, 0, 1});
        if (!port.IsOpen())
            std::abort();
    }
    void Drain() const {
        char buf[4096];
        while (::read(master, buf, sizeof buf) > 0) {
        }
    }

    int master = -1;
    std::string slave;
    tavo::monitor::SerialMetadata port{[this](int) { return slave; }};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FarEnd far;
    if (size == 0)
        return 0;
    const uint8_t control = data[0];
    const uint8_t* extension = data + 1;
    const size_t length = size - 1;

    tavo::monitor::MetadataChunk chunk;
    if (tavo::monitor::ParseMetadataExtension(extension, length, chunk)) {
        if (chunk.data < extension || chunk.size > length ||
            chunk.data + chunk.size > extension + length)
            std::abort();
    }

    if (control & 1)
        far.Drain();
    if (control & 2) {
        if (::write(far.master, extension, length < 64 ? length : 64) < 0) {
            // A full terminal takes nothing; the intake below then finds nothing new.
        }
        uint8_t buf[tavo::monitor::SerialMetadata::kReadSlotBytes];
        if (far.port.ReadIntake(buf, sizeof buf) > sizeof buf)
            std::abort();
    }
    far.port.WriteReceivedMetadata(extension, length);
    if (far.port.WritesInProgress() > tavo::monitor::SerialMetadata::kWriteRecords)
        std::abort();
    return 0;
}
