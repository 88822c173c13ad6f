#pragma once
// Reads exactly `bytes` bytes at `offset`, going on after short reads and interruptions.
#include <cstddef>
#include <cstdint>

namespace tavo::platform {

// False on an error or when the file ends first.
bool ReadFullyAt(int fd, uint64_t offset, void* out, size_t bytes);

}  // namespace tavo::platform
