#include "CacheEntry.h"

#include "ConnInfoReply.h"
#include "time/ETime.h"

CacheEntry ReadCacheEntry(const CAceStr& host, int32_t port, const CAceStr& stamp, int64_t nowSeconds)
{
    CacheEntry entry;
    if (stamp.IsEmpty()) return entry;
    // A host that is neither an address nor a name (a damaged or forged store) is no entry.
    if (!host.IsEmpty() && !IsServerHost(host.Data(), host.Length()))
    {
        entry.kind = CacheEntry::Kind::BadHost;
        return entry;
    }
    CETime fetched(stamp.Data());
    fetched.ApplyOffset();
    // Strictly later: a stamp exactly ten minutes old is stale; an unreadable one is invalid and
    // never fresh, whatever the clock reads. A stamp from the future (a clock set back, a forged store) would
    // pin the cache for good: one later than now plus the ten minutes is stale too.
    const int64_t end = fetched.Seconds();
    if (fetched.IsValid() && end > nowSeconds && end - kCacheFreshSeconds <= nowSeconds + kCacheFreshSeconds)
    {
        entry.kind = CacheEntry::Kind::Fresh;
        entry.server = host;
        entry.port = PortOrZero(port);
        return entry;
    }
    entry.kind = CacheEntry::Kind::Stale;
    return entry;
}
