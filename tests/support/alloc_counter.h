#pragma once
// Counts the heap allocations made by the current thread while a counter object lives. The
// replacement operator new is in tests/codecs/alloc_counter.cpp; sanitizer builds bring their
// own allocator, so there the count is not available.
#include <cstddef>

namespace tavo::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAllocationCountingAvailable = false;
#else
constexpr bool kAllocationCountingAvailable = true;
#endif

class AllocationCounter {
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;
    size_t count() const;
    // Bytes asked for by those allocations.
    size_t bytes() const;

private:
    size_t start_;
    size_t startBytes_;
};

}  // namespace tavo::test
