/*
 * Wraps pread in a loop that resumes after partial reads and EINTR; pread leaves the descriptor's
 * position unmoved, and a zero return, the file ending early, fails the read.
 */
#include "platform/read_at.h"

#include <unistd.h>

#include <cerrno>

namespace tavo::platform {

bool ReadFullyAt(int fd, uint64_t offset, void* out, size_t bytes) {
    auto* p = static_cast<uint8_t*>(out);
    size_t done = 0;
    while (done < bytes) {
        const ssize_t n = ::pread(fd, p + done, bytes - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace tavo::platform
