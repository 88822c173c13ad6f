#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "support/alloc_counter.h"
#include "support/skip.h"

namespace tavo::test {
namespace {

TEST(AllocationCounterTest, CountsNewAndMallocOnThisThread) {
    if (!kAllocationCountingAvailable)
        TAVO_SKIP_BECAUSE("sanitizer build");
    AllocationCounter counter;
    auto p = std::make_unique<int>(3);
    void* volatile m = std::malloc(16);  // volatile: the pair must not be optimised away
    std::free(m);
    EXPECT_EQ(counter.count(), 2u);
}

}  // namespace
}  // namespace tavo::test
