/*
 * Converts between seconds since 1970, local calendar fields and the text form. SetTime is the
 * step that fills the fields from seconds; Parse and ApplyOffset turn their own fields into
 * seconds and pass these to it, so the weekday and week index are worked out in one place. A
 * failure leaves the cleared state, with seconds at -1, which counts as invalid. Months run from 0
 * in the record and from 1 in the text.
 */
#include "time/ETime.h"

#include "platform/LocalTime.h"
#include "util/StringList.h"

#include <cstring>
#include <ctime>

namespace
{
constexpr const char kTimeForm[] = "%Y-%m-%d %H:%M:%S";
constexpr const char kOffsetText[] = "+10 minute";
constexpr int64_t kSecondsPerDay = 86400;

bool IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Takes the month from 0, so 1 is February: 29 days in 2024 and 2000, 28 in 1900.
int DaysInMonth(int year, int month)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 1 && IsLeapYear(year) ? 29 : days[month];
}

// The count word of an offset: a decimal number after optional blanks and an optional sign;
// any other byte makes it 0.
int OffsetCount(const char* word, int length)
{
    int i = 0;
    while (i < length && word[i] == ' ')
        ++i;
    bool negative = false;
    if (i < length && (word[i] == '-' || word[i] == '+')) negative = word[i++] == '-';
    uint32_t value = 0; // wraps instead of overflowing
    for (; i < length; ++i)
    {
        if (word[i] < '0' || word[i] > '9') return 0;
        value = value * 10u + static_cast<uint32_t>(word[i] - '0');
    }
    // Negates while still unsigned, so "-5" becomes 0 - 5 with wraparound and the cast gives -5.
    return static_cast<int>(negative ? 0u - value : value);
}
} // namespace

CETime::CETime()
{
    SetTime(0);
}

CETime::CETime(const char* text)
{
    Parse(text);
}

void CETime::Clear()
{
    m_nSeconds = -1;
    m_nYear = m_nMonth = m_nDay = m_nHour = m_nMinute = m_nSecond = m_nWeekday = m_nWeekIndex = 0;
}

int CETime::SetTime(int64_t seconds)
{
    // Clearing first means that the early returns below leave an invalid time.
    Clear();
    if (seconds == 0) seconds = platform::CurrentSeconds();
    if (seconds <= 0) return 1;
    std::tm fields{};
    if (!platform::ToLocalTime(seconds, fields)) return 1;
    m_nSeconds = seconds;
    m_nYear = static_cast<int16_t>(fields.tm_year + 1900);
    m_nMonth = static_cast<int16_t>(fields.tm_mon);
    m_nDay = static_cast<int16_t>(fields.tm_mday);
    m_nHour = static_cast<int16_t>(fields.tm_hour);
    m_nMinute = static_cast<int16_t>(fields.tm_min);
    m_nSecond = static_cast<int16_t>(fields.tm_sec);
    m_nWeekday = static_cast<int16_t>(fields.tm_wday);
    const int64_t days = (seconds - platform::StandardTimeOffset()) / kSecondsPerDay;
    // Day 0 was a Thursday (weekday 4), so (0 + 7 - 4) / 7 gives week 0; Sunday the 4th is day 3,
    // and (3 + 7 - 0) / 7 gives week 1.
    m_nWeekIndex = static_cast<int16_t>((days + 7 - m_nWeekday) / 7);
    return 1;
}

int CETime::Parse(const char* text)
{
    Clear();
    if (!text || !*text) return 0;

    // Every field 0: fields the text does not reach stay 0, and the daylight-saving flag is
    // clear, so the text is read as local standard time.
    std::tm fields{};
    int year = 0;
    CEStringReader reader(text);
    // Ends when either side runs out: "2024-05" leaves the later fields at 0, and bytes after the
    // seconds are not looked at.
    for (const char* form = kTimeForm; *form && reader.m_nPos < reader.m_nLength; ++form)
    {
        if (*form != '%')
        {
            const bool match = reader.m_pText[reader.m_nPos] == *form;
            ++reader.m_nPos;
            if (!match) return 0;
            continue;
        }
        const char field = *++form;
        int value = 0;
        if (!reader.ReadInt(value, field == 'Y' ? 4 : 2)) return 0;
        switch (field)
        {
        case 'Y':
            if (value < 1900) return 0;
            year = value;
            fields.tm_year = value - 1900;
            break;
        case 'm':
            if (value < 1 || value > 12) return 0;
            fields.tm_mon = value - 1;
            break;
        case 'd':
            if (value < 0 || value > 31) return 0;
            fields.tm_mday = value;
            break;
        case 'H':
            if (value < 0 || value > 24) return 0;
            fields.tm_hour = value;
            break;
        case 'M':
            if (value < 0 || value > 60) return 0;
            fields.tm_min = value;
            break;
        default: // 'S'
            if (value < 0 || value > 60) return 0;
            fields.tm_sec = value;
            break;
        }
    }
    // Checked after the loop because the limit depends on year and month: "2023-02-29" stops here,
    // since 29 is more than 28.
    if (fields.tm_mday > DaysInMonth(year, fields.tm_mon)) return 0;

    SetTime(platform::FromLocalTime(fields));
    return 1;
}

CETime& CETime::ApplyOffset()
{
    CEStringList words;
    words.Split(kOffsetText, static_cast<int>(sizeof(kOffsetText) - 1), " ", 1);
    if (words.GetAt(0) == nullptr || words.GetAt(1) == nullptr) return *this;
    const CEStringPtr count(words.GetAt(0));
    const CEStringPtr unit(words.GetAt(1));
    if (unit.Length() != 6 || std::memcmp(unit.Data(), "minute", 6) != 0) return *this;

    // May pass 59: 55 becomes 65, and FromLocalTime is left to carry it into the hour. SetTime
    // then rewrites the fields from the resulting seconds.
    m_nMinute = static_cast<int16_t>(m_nMinute + OffsetCount(count.Data(), count.Length()));
    std::tm fields{};
    // A cleared time has year 0; raising it to 1900 keeps tm_year from going negative.
    fields.tm_year = (m_nYear < 1900 ? 1900 : m_nYear) - 1900;
    fields.tm_mon = m_nMonth;
    fields.tm_mday = m_nDay;
    fields.tm_hour = m_nHour;
    fields.tm_min = m_nMinute;
    fields.tm_sec = m_nSecond;
    SetTime(platform::FromLocalTime(fields));
    return *this;
}

CEString CETime::Format() const
{
    if (m_nSeconds < 0) return CEString();
    // The stored month starts at 0, so May, held as 4, is printed as 05.
    return CEString("%04d-%02d-%02d %02d:%02d:%02d", m_nYear, m_nMonth + 1, m_nDay, m_nHour, m_nMinute,
                    m_nSecond);
}
