// The connection-information cache's entry: the host, port and stamp texts the environment
// library returns, and the clock's reading when the session looks at them.
// Input: host, port, stamp and now, separated by zero bytes (the library's texts are
// zero-terminated, so none holds one; a missing piece is a missing key). now is decimal seconds:
// "@" and a number is the clock's reading since 1970; a number alone is an offset from the time
// the stamp reads as (from a fixed day when it reads as none), so that inputs land around the
// ten-minute edges.

#include "FuzzTargets.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CacheEntry.h"
#include "ConnInfoReply.h"
#include "EnvStore.h"
#include "time/ETime.h"

namespace
{
constexpr int64_t kSomeDay = 1'800'000'000; // 2027-01-15
constexpr int64_t kMaxOffset = 1'000'000'000'000;

std::vector<std::string> Pieces(const uint8_t* data, size_t size)
{
    std::vector<std::string> pieces(1);
    for (size_t i = 0; i < size; ++i)
    {
        if (data[i] == 0)
            pieces.emplace_back();
        else
            pieces.back() += static_cast<char>(data[i]);
    }
    return pieces;
}

int64_t Clamped(const std::string& text)
{
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return value > kMaxOffset ? kMaxOffset : value < -kMaxOffset ? -kMaxOffset : value;
}

bool IsSignedDecimal(const std::string& text)
{
    size_t at = !text.empty() && text[0] == '-' ? 1 : 0;
    if (at == text.size()) return false;
    for (; at < text.size(); ++at)
        if (text[at] < '0' || text[at] > '9') return false;
    return true;
}
} // namespace

int FuzzCache(const uint8_t* data, size_t size)
{
    FuzzInit();
    const std::vector<std::string> pieces = Pieces(data, size);
    const bool hasHost = pieces.size() > 0 && !pieces[0].empty();
    const CAceStr host(hasHost ? pieces[0].c_str() : nullptr);
    const std::string portText = pieces.size() > 1 ? pieces[1] : std::string();
    const int32_t port = pieces.size() > 1 ? CEnvStore::ReadInt(portText) : 0;
    const CAceStr stamp(pieces.size() > 2 ? pieces[2].c_str() : nullptr);
    const std::string nowText = pieces.size() > 3 ? pieces[3] : std::string();

    const CETime stampTime(stamp.Data());
    int64_t now;
    if (!nowText.empty() && nowText[0] == '@')
        now = Clamped(nowText.substr(1));
    else
        now = (stampTime.IsValid() ? stampTime.Seconds() : kSomeDay) + Clamped(nowText);

    // The library's number: only a decimal text gives one other than 0.
    FUZZ_CHECK(port == 0 || IsSignedDecimal(portText));

    const CacheEntry entry = ReadCacheEntry(host, port, stamp, now);
    const bool usableHost = host.IsEmpty() || IsServerHost(host.Data(), host.Length());
    // Fresh exactly when the stamp reads as a time after the ten minutes before now ended, and
    // not after the ten minutes from now, with a host the session may use.
    const bool inWindow = stampTime.IsValid() && stampTime.Seconds() > now - kCacheFreshSeconds &&
                          stampTime.Seconds() <= now + kCacheFreshSeconds;
    switch (entry.kind)
    {
    case CacheEntry::Kind::NoStamp:
        FUZZ_CHECK(stamp.IsEmpty());
        break;
    case CacheEntry::Kind::BadHost:
        FUZZ_CHECK(!stamp.IsEmpty() && !usableHost);
        break;
    case CacheEntry::Kind::Stale:
        FUZZ_CHECK(!stamp.IsEmpty() && usableHost && !inWindow);
        break;
    case CacheEntry::Kind::Fresh:
        FUZZ_CHECK(!stamp.IsEmpty() && usableHost && inWindow);
        break;
    }
    if (!stamp.IsEmpty() && usableHost && inWindow) FUZZ_CHECK(entry.kind == CacheEntry::Kind::Fresh);

    if (entry.kind == CacheEntry::Kind::Fresh)
    {
        // The port is a usable one or none; the server is the host value, an address or a name.
        FUZZ_CHECK(entry.port == PortOrZero(port));
        FUZZ_CHECK(entry.port == 0 || (entry.port >= 1 && entry.port <= 65535));
        FUZZ_CHECK(entry.server.Length() == host.Length() &&
                   std::memcmp(entry.server.Data(), host.Data(), static_cast<size_t>(host.Length())) == 0);
        FUZZ_CHECK(entry.server.IsEmpty() || IsServerHost(entry.server.Data(), entry.server.Length()));
        for (int i = 0; i < entry.server.Length(); ++i)
            FUZZ_CHECK(static_cast<unsigned char>(entry.server.Data()[i]) > 0x20);
    }
    else
    {
        FUZZ_CHECK(entry.server.IsEmpty() && entry.port == 0);
    }
    return 0;
}
