#pragma once
// Conversions between seconds since 1970 (UTC) and local calendar time, through the C
// runtime's time zone (which follows the TZ setting of the process).

#include <cstdint>
#include <ctime>

namespace platform
{
// Current time in whole seconds since 1970-01-01 00:00 UTC.
int64_t CurrentSeconds();
// Local calendar fields of seconds (std::tm conventions). False on failure or for a negative
// value.
bool ToLocalTime(int64_t seconds, std::tm& out);
// Seconds of local calendar fields, normalising fields that run over (mktime semantics: hour
// 24 is 00 of the next day, day 0 the last day of the previous month) and writing the
// normalised fields back; -1 on failure or before 1970.
int64_t FromLocalTime(std::tm& fields);
// Seconds of UTC minus local standard time (positive west of Greenwich; -32400 in Seoul).
int64_t StandardTimeOffset();
// Switches the process's time zone to a POSIX TZ text such as "KST-9" (used by tests). Not
// safe while other threads convert times.
void SetTimeZone(const char* tz);
} // namespace platform
