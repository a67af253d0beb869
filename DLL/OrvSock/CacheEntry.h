#pragma once
// The connection-information cache's entry as the environment library returns it, judged by
// its values alone: whether it is fresh, and the server and port it gives then.

#include <cstdint>

#include "util/AceStr.h"

// How long a cached entry stays fresh after it was fetched.
constexpr int64_t kCacheFreshSeconds = 10 * 60;

struct CacheEntry
{
    enum class Kind
    {
        NoStamp, // no "time" value: nothing to judge
        Stale,   // a stamp that is unreadable, too old or too far ahead
        BadHost, // a stamp, but "host" is neither an address nor a host name
        Fresh,   // server and port are to be used
    };
    Kind kind = Kind::NoStamp;
    CAceStr server;   // Fresh: the host value (may be empty)
    int32_t port = 0; // Fresh: 0 or 1-65535
};

// host and stamp as the library's texts (empty for none), port as its number, now in seconds
// since 1970. Fresh when the stamp reads as a time later than ten minutes before now and not
// later than ten minutes after it, and the host is empty or a usable one.
CacheEntry ReadCacheEntry(const CAceStr& host, int32_t port, const CAceStr& stamp, int64_t nowSeconds);
