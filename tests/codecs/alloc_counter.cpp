#include "support/alloc_counter.h"

#include <cstdlib>

// The malloc family is replaced (glibc allows this) so that allocations inside the C codec
// libraries are counted too; operator new goes through malloc.
namespace {
thread_local size_t tAllocations = 0;
thread_local size_t tBytes = 0;
thread_local int tActive = 0;
}  // namespace

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);

void* malloc(size_t n) {
    if (tActive) {
        ++tAllocations;
        tBytes += n;
    }
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
    if (tActive) {
        ++tAllocations;
        tBytes += n * size;
    }
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
    if (tActive) {
        ++tAllocations;
        tBytes += n;
    }
    return __libc_realloc(p, n);
}
void free(void* p) { __libc_free(p); }
}
#endif

namespace tavo::test {

AllocationCounter::AllocationCounter() : start_(tAllocations), startBytes_(tBytes) {
    ++tActive;
}
AllocationCounter::~AllocationCounter() { --tActive; }
size_t AllocationCounter::count() const { return tAllocations - start_; }
size_t AllocationCounter::bytes() const {
    return tBytes - startBytes_;
}

}  // namespace tavo::test
