// The platform's local-time conversions follow the zone the process sets for itself.

#include "platform/LocalTime.h"

#include <gtest/gtest.h>

namespace
{
constexpr int64_t kSample = 1728952201; // 2024-10-15 00:30:01 UTC

TEST(LocalTime, ZoneSetInProcessChangesConversions)
{
    struct Case
    {
        const char* zone;
        int64_t standardOffset;
        int hour;
    };
    // The offset is in seconds and is added to local time to reach UTC, hence -32400 for nine
    // hours ahead. EST5 turns 00:30 UTC into 19:30 of the day before. The first zone comes back at
    // the end to show that a later change replaces an earlier one.
    const Case cases[] = {{"KST-9", -32400, 9}, {"UTC0", 0, 0}, {"EST5", 18000, 19}, {"KST-9", -32400, 9}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.zone);
        platform::SetTimeZone(c.zone);
        EXPECT_EQ(platform::StandardTimeOffset(), c.standardOffset);
        std::tm fields{};
        ASSERT_TRUE(platform::ToLocalTime(kSample, fields));
        EXPECT_EQ(fields.tm_hour, c.hour);
        EXPECT_EQ(fields.tm_min, 30);
        // And back: the local fields give the same instant.
        fields.tm_isdst = 0;
        // The cleared daylight flag marks the fields as standard time, which fits these zones, as
        // none of them names a daylight rule.
        EXPECT_EQ(platform::FromLocalTime(fields), kSample);
    }
}

TEST(LocalTime, FromLocalTimeNormalisesAndRejectsTimesBefore1970)
{
    platform::SetTimeZone("KST-9");
    std::tm fields{};
    fields.tm_year = 2024 - 1900;
    fields.tm_mon = 11;
    fields.tm_mday = 31;
    fields.tm_hour = 23;
    // Minute 65 after 23:00 on 31 December carries through hour, day, month and year. The
    // normalised values are written back into the caller's structure.
    fields.tm_min = 65;
    const int64_t seconds = platform::FromLocalTime(fields);
    EXPECT_EQ(seconds, 1735657500); // 2025-01-01 00:05 KST
    EXPECT_EQ(fields.tm_year, 2025 - 1900);
    EXPECT_EQ(fields.tm_mon, 0);
    EXPECT_EQ(fields.tm_mday, 1);
    EXPECT_EQ(fields.tm_min, 5);

    std::tm early{};
    early.tm_year = 69;
    early.tm_mon = 11;
    early.tm_mday = 31;
    // Dates before 1970 give -1, which therefore cannot be told apart from a failed conversion.
    EXPECT_EQ(platform::FromLocalTime(early), -1);
    std::tm zero{}; // 1900-01-00
    EXPECT_EQ(platform::FromLocalTime(zero), -1);

    std::tm out{};
    EXPECT_FALSE(platform::ToLocalTime(-1, out));
}
} // namespace
