#pragma once
// CETime: one point in time, as seconds since 1970-01-01 00:00:00 UTC and as the local calendar
// fields of that instant, with the text form "%Y-%m-%d %H:%M:%S".

#include <cstdint>

#include "util/EString.h"

class CETime
{
public:
    // The current time.
    CETime();
    // The time a text gives, or an invalid time when it cannot be read.
    explicit CETime(const char* text);
    CETime(const CETime&) = default;
    CETime& operator=(const CETime&) = default;
    virtual ~CETime() = default;

    // Sets the record from seconds: 0 means now, a negative value gives an invalid time.
    // Returns 1.
    int SetTime(int64_t seconds);
    // Reads "%Y-%m-%d %H:%M:%S" (a leading part of it is enough) as local standard time and
    // sets the record. 1 when the text was readable, else 0 and an invalid time.
    int Parse(const char* text);
    // Advances the time by ten minutes; an invalid time stays invalid.
    CETime& ApplyOffset();
    // The text form, or an empty text for an invalid time.
    CEString Format() const;

    bool IsValid() const { return m_nSeconds >= 0; }
    int64_t Seconds() const { return m_nSeconds; }
    int Year() const { return m_nYear; }
    int Month() const { return m_nMonth; } // 0 = January
    int Day() const { return m_nDay; }
    int Hour() const { return m_nHour; }
    int Minute() const { return m_nMinute; }
    int Second() const { return m_nSecond; }
    int Weekday() const { return m_nWeekday; } // 0 = Sunday
    // Sunday-to-Saturday weeks since the week of 1970-01-01, in local time.
    int WeekIndex() const { return m_nWeekIndex; }

private:
    void Clear();

    int64_t m_nSeconds = -1;
    int16_t m_nYear = 0;
    int16_t m_nMonth = 0;
    int16_t m_nDay = 0;
    int16_t m_nHour = 0;
    int16_t m_nMinute = 0;
    int16_t m_nSecond = 0;
    int16_t m_nWeekday = 0;
    int16_t m_nWeekIndex = 0;
};
