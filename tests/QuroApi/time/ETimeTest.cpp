/*
 * Checks a time value that holds seconds since 1970 together with calendar fields in the local
 * zone. Text goes in through Parse or the constructor and seconds through SetTime; the results are
 * read back through Seconds, the field getters and Format. A failed read and an instant before
 * 1970 both end in the same invalid state, which ExpectInvalid describes once for the tests. The
 * zone belongs to the process rather than to a time object, so the fixture sets it before each
 * test and expected numbers depend on it.
 */
#include "time/ETime.h"

#include "platform/LocalTime.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Takes the byte count from Length, so an invalid time, which formats to nothing, compares as an
// empty string.
std::string Text(const CETime& t)
{
    const CEString s = t.Format();
    return std::string(s.Data(), static_cast<size_t>(s.Length()));
}

// An invalid time holds -1 seconds, and its calendar getters return 0. A zero month or weekday
// alone proves nothing, because January and Sunday are 0 as well; IsValid or the seconds must
// decide.
void ExpectInvalid(const CETime& t)
{
    EXPECT_FALSE(t.IsValid());
    EXPECT_EQ(t.Seconds(), -1);
    EXPECT_EQ(Text(t), "");
    EXPECT_EQ(t.Year(), 0);
    EXPECT_EQ(t.Month(), 0);
    EXPECT_EQ(t.Day(), 0);
    EXPECT_EQ(t.Hour(), 0);
    EXPECT_EQ(t.Minute(), 0);
    EXPECT_EQ(t.Second(), 0);
    EXPECT_EQ(t.Weekday(), 0);
    EXPECT_EQ(t.WeekIndex(), 0);
}

class ETimeTest : public ::testing::Test
{
protected:
    // Some tests switch the process to another zone, so it is set again here; otherwise their
    // result would depend on which test ran before. In POSIX notation the number is what is added
    // to local time to reach UTC, so KST-9 is nine hours ahead.
    void SetUp() override { platform::SetTimeZone("KST-9"); }
};

TEST_F(ETimeTest, ReadableTextsAndTheirNormalisedForm)
{
    struct Case
    {
        const char* text;
        const char* formatted;
    };
    // Range checks come before the carry. Hour 24, minute 60, second 60 and day 0 are let through
    // and normalised: day 0 of March 2024 becomes 29 February. For "2024" the month defaults to
    // January and the day to 0, which gives 2023-12-31.
    const Case cases[] = {
        {"2024-10-15 09:30:01", "2024-10-15 09:30:01"},
        {"2024-02-29 12:00:00", "2024-02-29 12:00:00"},
        {"2000-02-29 00:00:00", "2000-02-29 00:00:00"},
        // Only a leading part: the rest stays 0 (January, day 0 when the day is missing).
        {"2024-10-15", "2024-10-15 00:00:00"},
        {"2024-10-15 09", "2024-10-15 09:00:00"},
        {"2024-10-15 ", "2024-10-15 00:00:00"},
        {"2024-10", "2024-09-30 00:00:00"},
        {"2024", "2023-12-31 00:00:00"},
        // Fields that run over are carried into the next one.
        {"2024-10-15 24:00:00", "2024-10-16 00:00:00"},
        {"2024-03-00 00:00:00", "2024-02-29 00:00:00"},
        {"2023-03-00 00:00:00", "2023-02-28 00:00:00"},
        {"2024-12-31 23:59:60", "2025-01-01 00:00:00"},
        {"2024-12-31 23:60:00", "2025-01-01 00:00:00"},
        // Blanks before the digits of a field, and text after the seconds.
        {"2024- 3- 5  9:05:00", "2024-03-05 09:05:00"},
        {"2024-10-15 09:30:01.250 KST", "2024-10-15 09:30:01"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        CETime t;
        EXPECT_EQ(t.Parse(c.text), 1);
        EXPECT_EQ(Text(t), c.formatted);
        EXPECT_EQ(Text(CETime(c.text)), c.formatted);
    }
}

TEST_F(ETimeTest, UnreadableTextsGiveAnInvalidTime)
{
    // Day 31 of April is refused here although the carry could turn it into 1 May, so the day is
    // checked against the length of its month. Hour 25, minute 61 and second 61 lie one past the
    // largest accepted values.
    const char* const cases[] = {
        "2023-02-29 12:00:00", // no leap day
        "2100-02-29 00:00:00", // century, not a leap year
        "2024-04-31 00:00:00", // April has 30 days
        "2024-10-15 9",        // the hour field runs past the end
        "202",                 // so does the year field
        "2024-1O-15 09:30:01", // a letter in the month
        "2024-10-15 09:3x:01",
        "1899-12-31 00:00:00",
        "2024-00-15 00:00:00",
        "2024-13-01 00:00:00",
        "2024-10-32 00:00:00",
        "2024-10-15 25:00:00",
        "2024-10-15 09:61:00",
        "2024-10-15 09:30:61",
        "2024-10--1 00:00:00", // a sign is read, but the day is out of range
        "2024/10/15 09:30:01", // a wrong literal
        "2024-10-15T09:30:01",
        "",
        nullptr,
    };
    for (const char* text : cases)
    {
        SCOPED_TRACE(text ? text : "(null)");
        CETime t;
        // Starts from a valid time, so fields left over from before a failed Parse would show up
        // in ExpectInvalid.
        t.SetTime(2000000000);
        EXPECT_EQ(t.Parse(text), 0);
        ExpectInvalid(t);
        ExpectInvalid(CETime(text));
    }
}

TEST_F(ETimeTest, ReadableTextBefore1970IsAnInvalidTime)
{
    CETime t;
    // Parse reports whether the text was readable, not whether the time is usable. This text
    // returns 1 and still leaves an invalid time, so callers need IsValid as well.
    EXPECT_EQ(t.Parse("1969-12-31 23:59:59"), 1);
    ExpectInvalid(t);
}

TEST_F(ETimeTest, TextIsReadInTheLocalZone)
{
    // 09:30:01 in KST is 00:30:01 UTC. Midnight UTC of that day is 1728950400, and 30 minutes and
    // 1 second add 1801.
    EXPECT_EQ(CETime("2024-10-15 09:30:01").Seconds(), 1728952201);
    EXPECT_EQ(CETime("1970-01-01 09:00:01").Seconds(), 1);
    // In UTC the clock text has to be nine hours earlier to name the same instant.
    platform::SetTimeZone("UTC0");
    EXPECT_EQ(CETime("2024-10-15 00:30:01").Seconds(), 1728952201);
}

TEST_F(ETimeTest, TextAtZeroSecondsMeansNow)
{
    const int64_t before = platform::CurrentSeconds();
    // Nine o'clock KST on the first day of 1970 is exactly 0 seconds, the value that stands for
    // the current time. One second later, as in the zone test above, is taken literally.
    const CETime t("1970-01-01 09:00:00");
    const int64_t after = platform::CurrentSeconds();
    EXPECT_GE(t.Seconds(), before);
    EXPECT_LE(t.Seconds(), after);
}

TEST_F(ETimeTest, SetTimeFillsTheLocalCalendarFields)
{
    CETime t;
    EXPECT_EQ(t.SetTime(1728952201), 1);
    EXPECT_TRUE(t.IsValid());
    EXPECT_EQ(t.Seconds(), 1728952201);
    EXPECT_EQ(t.Year(), 2024);
    // Months count from 0, so October is 9, while the year is the full number and the day counts
    // from 1.
    EXPECT_EQ(t.Month(), 9);
    EXPECT_EQ(t.Day(), 15);
    EXPECT_EQ(t.Hour(), 9);
    EXPECT_EQ(t.Minute(), 30);
    EXPECT_EQ(t.Second(), 1);
    EXPECT_EQ(t.Weekday(), 2);
    // The local date is day 20011 after 1970-01-01. Day 0 was a Thursday, weekday 4, so the index
    // is (20011 + 4) / 7 = 2859 with the remainder dropped.
    EXPECT_EQ(t.WeekIndex(), 2859);

    // The same instant in another zone.
    platform::SetTimeZone("EST5");
    // The fields are worked out when the time is set, so SetTime is called again after the zone
    // change. Five hours behind UTC the instant falls on the previous evening, a Monday.
    t.SetTime(1728952201);
    EXPECT_EQ(Text(t), "2024-10-14 19:30:01");
    EXPECT_EQ(t.Weekday(), 1);
}

TEST_F(ETimeTest, WeekIndexCountsSundayToSaturdayWeeksFrom1970)
{
    struct Case
    {
        const char* text;
        int weekday;
        int weekIndex;
    };
    // Week 0 is short, as 1970 began on a Thursday. The pairs sit on both sides of Saturday
    // midnight, where the weekday falls from 6 to 0 and the index rises by one.
    const Case cases[] = {
        {"1970-01-01 09:00:01", 4, 0},                                   // Thursday of week 0
        {"1970-01-03 23:59:59", 6, 0},    {"1970-01-04 00:00:00", 0, 1}, // the first Sunday
        {"1970-01-10 23:59:59", 6, 1},    {"1970-01-11 00:00:00", 0, 2},    {"2024-10-13 00:00:00", 0, 2859},
        {"2024-10-19 23:59:59", 6, 2859}, {"2024-10-20 00:00:00", 0, 2860},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        const CETime t(c.text);
        EXPECT_EQ(t.Weekday(), c.weekday);
        EXPECT_EQ(t.WeekIndex(), c.weekIndex);
    }
}

TEST_F(ETimeTest, NegativeSecondsGiveAnInvalidTimeAndZeroMeansNow)
{
    CETime t;
    t.SetTime(1728952201);
    // Negative seconds are accepted by the return value, yet the time becomes invalid and its
    // earlier fields are cleared.
    EXPECT_EQ(t.SetTime(-5), 1);
    ExpectInvalid(t);

    // The clock may tick during the test, so the result is compared with readings taken before and
    // after, not with one exact value.
    const int64_t before = platform::CurrentSeconds();
    t.SetTime(0);
    const CETime now;
    const int64_t after = platform::CurrentSeconds();
    // The cast gives both list entries the type const CETime*; without it the element type of the
    // braced list could not be deduced.
    for (const CETime* x : {static_cast<const CETime*>(&t), &now})
    {
        EXPECT_GE(x->Seconds(), before);
        EXPECT_LE(x->Seconds(), after);
        EXPECT_GE(x->Year(), 2024);
    }
}

TEST_F(ETimeTest, OffsetAddsTenMinutesAcrossDayMonthAndYearEnds)
{
    struct Case
    {
        const char* text;
        const char* advanced;
    };
    const Case cases[] = {
        {"2024-10-15 09:30:01", "2024-10-15 09:40:01"},
        {"2024-12-31 23:55:00", "2025-01-01 00:05:00"},
        {"2024-02-28 23:50:00", "2024-02-29 00:00:00"},
        {"2023-02-28 23:59:59", "2023-03-01 00:09:59"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        CETime t(c.text);
        const int64_t seconds = t.Seconds();
        // ApplyOffset changes the object itself and returns a reference to it. The offset is 600
        // seconds, so 23:55:00 on New Year's Eve becomes 00:05:00 in the next year, with the
        // fields recomputed too.
        EXPECT_EQ(&t.ApplyOffset(), &t);
        EXPECT_EQ(Text(t), c.advanced);
        EXPECT_EQ(t.Seconds(), seconds + 600);
    }
}

TEST_F(ETimeTest, OffsetOfACopyLeavesTheOriginal)
{
    const CETime stored("2024-10-15 09:30:01");
    CETime limit = stored;
    limit.ApplyOffset();
    EXPECT_EQ(Text(stored), "2024-10-15 09:30:01");
    EXPECT_EQ(limit.Seconds(), stored.Seconds() + 600);
    EXPECT_GT(limit.Seconds(), stored.Seconds());
}

TEST_F(ETimeTest, InvalidTimeStaysInvalidAndEveryValidTimeIsLater)
{
    CETime t("not a time");
    // Adding 600 to the -1 of an invalid time would give 599, a valid looking instant in 1970, so
    // the offset must leave an invalid time alone.
    t.ApplyOffset();
    ExpectInvalid(t);
    // Since -1 is below every valid count of seconds, a plain comparison orders an invalid time
    // before any valid one.
    EXPECT_GT(CETime().Seconds(), t.Seconds());
}
} // namespace
