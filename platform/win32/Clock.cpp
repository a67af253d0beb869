/*
 * Reads the system's tick counter and wall clock, and sleeps.
 */
#include "platform/Clock.h"

#include "WinApi.h"

namespace platform
{
// Wraps to 0 after about 49.7 days, so compare times by unsigned difference.
uint32_t TickCount()
{
    return GetTickCount();
}

int64_t WallClockMs()
{
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    ULARGE_INTEGER t;
    t.LowPart = ft.dwLowDateTime;
    t.HighPart = ft.dwHighDateTime;
    // 100-ns intervals since 1601-01-01 to milliseconds since 1970-01-01.
    return static_cast<int64_t>(t.QuadPart / 10000ULL) - 11644473600000LL;
}

void SleepMs(uint32_t ms)
{
    // Alertable: an APC queued to this thread runs here and ends the sleep early.
    SleepEx(ms, TRUE);
}
} // namespace platform
