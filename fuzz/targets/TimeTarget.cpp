// The time text "%Y-%m-%d %H:%M:%S" (a leading part is enough) read as local time.

#include "FuzzTargets.h"

#include <cstring>
#include <string>

#include "time/ETime.h"

int FuzzTime(const uint8_t* data, size_t size)
{
    FuzzInit();
    const std::string text(reinterpret_cast<const char*>(data),
                           strnlen(reinterpret_cast<const char*>(data), size));
    CETime time(text.c_str());
    CETime parsed;
    const int ok = parsed.Parse(text.c_str());
    FUZZ_CHECK(time.Seconds() == parsed.Seconds());
    if (!ok)
    {
        FUZZ_CHECK(!parsed.IsValid());
        FUZZ_CHECK(parsed.Format().IsEmpty());
        return 0;
    }
    // Readable but outside what the runtime converts (before 1970, or too far ahead): invalid.
    if (!parsed.IsValid()) return 0;

    // The fields lie in their ranges once normalised.
    FUZZ_CHECK(parsed.Month() >= 0 && parsed.Month() <= 11);
    FUZZ_CHECK(parsed.Day() >= 1 && parsed.Day() <= 31);
    FUZZ_CHECK(parsed.Hour() >= 0 && parsed.Hour() <= 23);
    FUZZ_CHECK(parsed.Minute() >= 0 && parsed.Minute() <= 59);
    FUZZ_CHECK(parsed.Second() >= 0 && parsed.Second() <= 60);
    FUZZ_CHECK(parsed.Weekday() >= 0 && parsed.Weekday() <= 6);

    // The text form reads back as the same instant (a four-digit year is all the form holds).
    const CEString formatted = parsed.Format();
    FUZZ_CHECK(formatted.Length() >= 19);
    if (parsed.Year() <= 9999)
    {
        CETime again(formatted.Data());
        FUZZ_CHECK(again.IsValid());
        FUZZ_CHECK(again.Seconds() == parsed.Seconds());
    }

    // Ten minutes later, in a zone without daylight-saving time: 600 seconds later.
    CETime later = parsed;
    later.ApplyOffset();
    if (later.IsValid()) FUZZ_CHECK(later.Seconds() == parsed.Seconds() + 600);
    return 0;
}
