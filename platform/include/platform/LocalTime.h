#pragma once
// Conversions between seconds since 1970 (UTC) and local calendar time.

#include <cstdint>
#include <ctime>

namespace platform
{
// Current time in whole seconds since 1970-01-01 00:00 UTC.
int64_t CurrentSeconds();
// Local calendar fields of seconds (std::tm conventions). False on failure.
bool ToLocalTime(int64_t seconds, std::tm& out);
// Seconds of local calendar fields, normalising fields that run over (mktime semantics);
// -1 on failure or before 1970.
int64_t FromLocalTime(std::tm& fields);
// Seconds of UTC minus local standard time (positive west of Greenwich; -32400 in Seoul).
int64_t StandardTimeOffset();
// Switches the process's time zone to a POSIX TZ text such as "KST-9" (used by tests).
void SetTimeZone(const char* tz);
} // namespace platform
