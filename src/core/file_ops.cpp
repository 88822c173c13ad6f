/*
 * Thin POSIX file helpers. Errors come back as errno values, and 0 means success. WriteFully and
 * WriteFullyAt share one loop and differ only in the call they hand it: plain write at the
 * descriptor offset, or pwrite at a fixed offset. ReplaceFileAtomically puts a temporary file
 * beside the target, then sets its mode, writes it with WriteFully, fsyncs, closes and renames it
 * before flushing the folder.
 */
#include "core/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tavo {

bool PathExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

namespace {
// Writes all bytes through `call(p, n, done)`, retrying when interrupted.
template <class Call>
int WriteLoop(const void* bytes, size_t count, Call call) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    uint64_t done = 0;
    while (count > 0) {
        const ssize_t n = call(p, count, done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 bytes is reported as ENOSPC, so the loop cannot spin forever
        // without progress.
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        p += n;
        count -= static_cast<size_t>(n);
        done += static_cast<uint64_t>(n);
    }
    return 0;
}
}  // namespace

int WriteFully(int fd, const void* bytes, size_t count) {
    return WriteLoop(bytes, count,
                     [fd](const uint8_t* p, size_t n, uint64_t) { return ::write(fd, p, n); });
}

int WriteFullyAt(int fd, const void* bytes, size_t count, uint64_t offset) {
    return WriteLoop(bytes, count, [fd, offset](const uint8_t* p, size_t n, uint64_t done) {
        // Each pwrite targets the start offset plus the bytes done so far; after 10 of 30 bytes at
        // offset 100, the retry writes 20 bytes at 110.
        return ::pwrite(fd, p, n, static_cast<off_t>(offset + done));
    });
}

int ReplaceFileAtomically(const std::string& path, const void* bytes, size_t count, mode_t mode) {
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return errno != 0 ? errno : EIO;
    int err = ::fchmod(fd, mode) == 0 ? WriteFully(fd, bytes, count) : errno;
    if (err == 0 && ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0)
        err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        return err;
    }
    // The new name lasts through a power cut too.
    const size_t slash = path.rfind('/');
    // A file directly in "/" keeps "/" through substr(0, 1); a path without any slash uses ".".
    const std::string folder =
        slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return 0;
}

}  // namespace tavo
