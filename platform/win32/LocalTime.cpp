#include "platform/LocalTime.h"

#include "WinApi.h"

#include <cstdlib>
#include <string>
#include <time.h>

namespace platform
{
int64_t CurrentSeconds()
{
    return static_cast<int64_t>(::_time64(nullptr));
}

bool ToLocalTime(int64_t seconds, std::tm& out)
{
    if (seconds < 0) return false;
    const __time64_t t = static_cast<__time64_t>(seconds);
    return ::_localtime64_s(&out, &t) == 0;
}

int64_t FromLocalTime(std::tm& fields)
{
    const __time64_t t = ::_mktime64(&fields);
    return t < 0 ? -1 : static_cast<int64_t>(t);
}

int64_t StandardTimeOffset()
{
    ::_tzset();
    return static_cast<int64_t>(_timezone);
}

void SetTimeZone(const char* tz)
{
    // "TZ=" alone removes the variable, and the runtime falls back to the system's zone.
    std::string entry = "TZ=";
    if (tz) entry += tz;
    ::_putenv(entry.c_str());
    ::_tzset();
}
} // namespace platform
