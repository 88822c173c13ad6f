#include "support/alloc_counter.h"

#include <cstdlib>
#include <new>

namespace {
thread_local size_t tAllocations = 0;
thread_local int tActive = 0;
}  // namespace

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
void* operator new(std::size_t n) {
    if (tActive) ++tAllocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace tavo::test {

AllocationCounter::AllocationCounter() : start_(tAllocations) { ++tActive; }
AllocationCounter::~AllocationCounter() { --tActive; }
size_t AllocationCounter::count() const { return tAllocations - start_; }

}  // namespace tavo::test
