#include "util/StringAlloc.h"

#include <atomic>
#include <cstdlib>

namespace
{
// Failures on demand exist in the tests' build of this file only (ORV_TEST_SEAMS, linked into
// test programs): the module's blocks fail only when the heap does.
#if defined(ORV_TEST_SEAMS)
std::atomic<int> g_nFailures{0};

// Consumes one pending failure, if any.
bool ShouldFail()
{
    int n = g_nFailures.load(std::memory_order_relaxed);
    while (n > 0)
    {
        if (g_nFailures.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return true;
    }
    return false;
}
#else
constexpr bool ShouldFail()
{
    return false;
}
#endif
} // namespace

namespace StringAlloc
{
void* Allocate(size_t size)
{
    if (ShouldFail()) return nullptr;
    return std::calloc(1, size);
}

void* Reallocate(void* block, size_t size)
{
    if (ShouldFail()) return nullptr;
    return std::realloc(block, size);
}

void Free(void* block)
{
    std::free(block);
}

#if defined(ORV_TEST_SEAMS)
void FailNext(int count)
{
    g_nFailures.store(count > 0 ? count : 0, std::memory_order_relaxed);
}
#endif
} // namespace StringAlloc
