#include "platform/LocalTime.h"

#include "PosixApi.h"

#include <cstdlib>
#include <time.h>

namespace platform
{
int64_t CurrentSeconds()
{
    return static_cast<int64_t>(::time(nullptr));
}

bool ToLocalTime(int64_t seconds, std::tm& out)
{
    if (seconds < 0) return false;
    const time_t t = static_cast<time_t>(seconds);
    if (static_cast<int64_t>(t) != seconds) return false;
    return ::localtime_r(&t, &out) != nullptr;
}

int64_t FromLocalTime(std::tm& fields)
{
    // mktime's -1 is also a real instant (1969-12-31 23:59:59 UTC), which lies before 1970
    // anyway, so every negative result counts as a failure.
    const time_t t = ::mktime(&fields);
    return t < 0 ? -1 : static_cast<int64_t>(t);
}

int64_t StandardTimeOffset()
{
    ::tzset();
    return static_cast<int64_t>(::timezone);
}

void SetTimeZone(const char* tz)
{
    if (tz)
        ::setenv("TZ", tz, 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}
} // namespace platform
