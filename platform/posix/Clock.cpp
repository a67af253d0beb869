/*
 * Clock readings in milliseconds and a sleep; TickCount is monotonic, so setting the system time
 * does not disturb it.
 */
#include "platform/Clock.h"

#include "PosixApi.h"

#include <time.h>

namespace platform
{
uint32_t TickCount()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The cast wraps to 0 after 2^32 ms, about 49.7 days.
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

int64_t WallClockMs()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void SleepMs(uint32_t ms)
{
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // A signal ends nanosleep early with the remainder in ts, so the loop sleeps only that.
    while (nanosleep(&ts, &ts) != 0)
    {
    }
}
} // namespace platform
