#pragma once
// Small file operations that several subsystems need the same way.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavo {

bool PathExists(const std::string& path);

// Writes all bytes at the file position, retrying when interrupted. 0, or an errno (ENOSPC
// when the disk takes nothing more).
int WriteFully(int fd, const void* bytes, size_t count);

// Writes all bytes at `offset`, as WriteFully.
int WriteFullyAt(int fd, const void* bytes, size_t count, uint64_t offset);

// Replaces the file at `path` with `bytes` (permissions `mode`): written to a file beside it,
// flushed, then renamed over it, and the folder flushed, so a reader, a crash, a full disk or a
// power cut sees either the old file or the whole new one. 0, or the errno that stopped it
// (nothing at `path` changed then).
int ReplaceFileAtomically(const std::string& path, const void* bytes, size_t count, mode_t mode);

}  // namespace tavo
