// The cache's entry judged by its values alone: fresh for the ten minutes after its stamp (and
// no further ahead of the clock than that), with a usable host and the port as a usable one
// or none.

#include "CacheEntry.h"

#include <gtest/gtest.h>

#include <string>

#include "time/ETime.h"

namespace
{
struct EntryCase
{
    const char* name;
    const char* host; // null: no value
    int32_t port;
    const char* stamp; // null: no value
    int64_t nowOffset; // the clock, in seconds after the time the stamp reads as
    CacheEntry::Kind kind;
    int32_t takenPort;
};

TEST(CacheEntry, FreshnessHostAndPort)
{
    using K = CacheEntry::Kind;
    const char* stamp = "2027-01-02 18:00:00";
    const EntryCase cases[] = {
        {"just fetched", "10.1.2.3", 5000, stamp, 0, K::Fresh, 5000},
        {"one second short of ten minutes", "10.1.2.3", 5000, stamp, 599, K::Fresh, 5000},
        {"exactly ten minutes old", "10.1.2.3", 5000, stamp, 600, K::Stale, 0},
        {"a day old", "10.1.2.3", 5000, stamp, 86400, K::Stale, 0},
        {"ten minutes ahead of the clock", "10.1.2.3", 5000, stamp, -600, K::Fresh, 5000},
        {"further ahead", "10.1.2.3", 5000, stamp, -601, K::Stale, 0},
        {"no stamp", "10.1.2.3", 5000, nullptr, 0, K::NoStamp, 0},
        {"empty stamp", "10.1.2.3", 5000, "", 0, K::NoStamp, 0},
        {"unreadable stamp", "10.1.2.3", 5000, "yesterday", 0, K::Stale, 0},
        {"no host", nullptr, 5000, stamp, 60, K::Fresh, 5000},
        {"host with a line break", "10.1.2.3\r\nforged", 5000, stamp, 60, K::BadHost, 0},
        {"octal address", "010.0.0.1", 5000, stamp, 60, K::BadHost, 0},
        {"bad host and no stamp", "a b", 5000, nullptr, 60, K::NoStamp, 0},
        {"port above 65535", "h.example", 70000, stamp, 60, K::Fresh, 0},
        {"negative port", "h.example", -1, stamp, 60, K::Fresh, 0},
        {"port 65535", "h.example", 65535, stamp, 60, K::Fresh, 65535},
    };
    const int64_t fetched = CETime(stamp).Seconds();
    ASSERT_GT(fetched, 0);
    for (const EntryCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const CAceStr host(c.host);
        const CacheEntry entry = ReadCacheEntry(host, c.port, CAceStr(c.stamp), fetched + c.nowOffset);
        EXPECT_EQ(static_cast<int>(c.kind), static_cast<int>(entry.kind));
        EXPECT_EQ(c.takenPort, entry.port);
        EXPECT_EQ(std::string(c.kind == K::Fresh && c.host ? c.host : ""), std::string(entry.server.Data()));
    }
}

TEST(CacheEntry, AnUnreadableStampIsStaleWhateverTheClockReads)
{
    for (int64_t now : {int64_t{-1000}, int64_t{-2}, int64_t{0}, int64_t{1800000000}})
    {
        SCOPED_TRACE(now);
        EXPECT_EQ(
            static_cast<int>(CacheEntry::Kind::Stale),
            static_cast<int>(ReadCacheEntry(CAceStr("h"), 1, CAceStr("1969-12-31 23:59:59"), now).kind));
    }
}
} // namespace
