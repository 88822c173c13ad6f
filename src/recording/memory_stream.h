#pragma once
// A read-only stream over bytes in memory, with the file stream's short-read rule (the missing
// part reads as zeros and marks the end as reached). For tests and fuzz targets of the readers.
#include <algorithm>
#include <cstring>

#include "core/file_stream.h"

namespace tavo::recording {

class MemoryStream : public JStream {
  public:
    MemoryStream(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {
        flags = kGood | kOpen | kReading;
    }
    void Read(void* buffer, size_t count) override {
        if (!CanRead())
            return;
        const size_t n = pos_ < size_ ? std::min(count, size_ - pos_) : 0;
        if (n > 0)
            std::memcpy(buffer, bytes_ + pos_, n);
        if (n < count) {
            std::memset(static_cast<uint8_t*>(buffer) + n, 0, count - n);
            flags |= kEndReached;
        }
        pos_ += n;
    }
    void Write(const void*, size_t) override {}
    int64_t Position() override { return static_cast<int64_t>(pos_); }
    void SeekFromCurrent(int64_t distance) override {
        const int64_t to = static_cast<int64_t>(pos_) + distance;
        pos_ = to < 0 ? 0 : std::min(static_cast<size_t>(to), size_);
    }
    int64_t Remaining() override { return static_cast<int64_t>(size_ - std::min(pos_, size_)); }

  private:
    const uint8_t* bytes_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace tavo::recording
