#pragma once
// Clocks and sleeps.

#include <cstdint>

namespace platform
{
// Milliseconds since an arbitrary start; wraps at 2^32.
uint32_t TickCount();
// Wall-clock milliseconds since 1970-01-01 00:00 UTC (moves when the system clock is set).
int64_t WallClockMs();
// Sleeps for ms milliseconds (alertable where the platform knows the notion).
void SleepMs(uint32_t ms);
} // namespace platform
