#include "socket/NowMs.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

namespace
{
TEST(NowMsTest, IsTheWallClockAtTheDefaultScale)
{
    ASSERT_EQ(1000, GetTimeScale());
    const int64_t before = platform::WallClockMs();
    const int64_t now = NowMs();
    const int64_t after = platform::WallClockMs();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
    // Milliseconds since 1970: some time after 2020-01-01.
    EXPECT_GT(now, 1577836800000LL);
}

TEST(NowMsTest, AFasterScaleRunsTheClockFasterWithoutJumping)
{
    const int64_t realBefore = platform::WallClockMs();
    const int64_t start = NowMs();
    SetTimeScale(10); // one second lasts 10 ms
    const int64_t scaledStart = NowMs();
    const int64_t realAfter = platform::WallClockMs();
    EXPECT_GE(scaledStart, start);
    // No jump: at most the real time that passed meanwhile, run 100 times as fast.
    EXPECT_LE(scaledStart - start, (realAfter - realBefore) * 100);
    platform::SleepMs(30);
    EXPECT_GE(NowMs() - scaledStart, 3000);
    SetTimeScale(1000);
    EXPECT_EQ(1000, GetTimeScale());
}

TEST(NowMsTest, WaitsAreScaledToRealMilliseconds)
{
    struct Case
    {
        int scale;
        int64_t ms;
        uint32_t real;
    };
    // Fractions round up, so a short wait never becomes no wait: 50 ms at scale 10 is 0.5 and
    // gives 1.
    const Case cases[] = {
        {1000, 5000, 5000}, {1000, 0, 0},     {1000, -5, 0}, {10, 5000, 50},
        {10, 50, 1},        {2, 300000, 600}, {1, 1, 1},     {0, 2000, 2}, // below 1 counts as 1
    };
    for (const Case& c : cases)
    {
        SetTimeScale(c.scale);
        EXPECT_EQ(c.real, RealWaitMs(c.ms)) << "scale " << c.scale << ", " << c.ms << " ms";
    }
    SetTimeScale(5000); // above real time counts as real time
    EXPECT_EQ(1000, GetTimeScale());
}
} // namespace
