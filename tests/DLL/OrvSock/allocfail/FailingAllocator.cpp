/*
 * Replaces the global operator new and delete of the binary it is linked into, so that one chosen
 * allocation can be made to fail. Each form of new ends in Allocate, which numbers the request
 * while armed and otherwise takes memory from malloc or posix_memalign. Arm resets the shared
 * atomic counters and must run on the thread that is to stay uncounted.
 */
#include "FailingAllocator.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace
{
std::atomic<bool> g_armed{false};
std::atomic<int64_t> g_count{0};
std::atomic<int64_t> g_failAt{0};
std::atomic<int64_t> g_failures{0};
// Plain zero-initialised thread-locals: no guard, no allocation of their own.
thread_local bool t_exempt = false;

// Null when this allocation is the one that fails.
void* Allocate(size_t size, size_t alignment)
{
    if (g_armed.load(std::memory_order_acquire) && !t_exempt)
    {
        // fetch_add gives each thread a number of its own, so only one request can match. With
        // failAt 3, the third counted request gets null and a retry is number 4. Numbers start at
        // 1, so failAt 0 matches none.
        const int64_t n = g_count.fetch_add(1) + 1;
        if (n == g_failAt.load())
        {
            g_failures.fetch_add(1);
            return nullptr;
        }
    }
    // malloc(0) may return null, which callers would take for a failed allocation.
    if (size == 0) size = 1;
    // The plain forms pass alignment 0 and so end here.
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    void* p = nullptr;
    return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}

void* AllocateOrThrow(size_t size, size_t alignment)
{
    void* p = Allocate(size, alignment);
    if (!p) throw std::bad_alloc();
    return p;
}
} // namespace

namespace FailingAllocator
{
void Arm(int64_t failAt)
{
    // Stays set after Disarm: a thread that has armed once is never counted again.
    t_exempt = true;
    g_armed.store(false);
    g_count.store(0);
    g_failures.store(0);
    g_failAt.store(failAt);
    // Stored last with release, so a thread that sees true also sees the reset counters and the
    // new failAt.
    g_armed.store(true, std::memory_order_release);
}

void Disarm()
{
    // The counters keep their values until the next Arm.
    g_armed.store(false);
    g_failAt.store(0);
}

int64_t Count()
{
    return g_count.load();
}

int64_t Failures()
{
    return g_failures.load();
}
} // namespace FailingAllocator

void* operator new(size_t size)
{
    return AllocateOrThrow(size, 0);
}
void* operator new[](size_t size)
{
    return AllocateOrThrow(size, 0);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return Allocate(size, 0);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    return Allocate(size, 0);
}
void* operator new(size_t size, std::align_val_t alignment)
{
    return AllocateOrThrow(size, static_cast<size_t>(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment)
{
    return AllocateOrThrow(size, static_cast<size_t>(alignment));
}
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return Allocate(size, static_cast<size_t>(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return Allocate(size, static_cast<size_t>(alignment));
}

// free takes blocks from both malloc and posix_memalign, so every form of delete can ignore size
// and alignment.
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    std::free(p);
}
