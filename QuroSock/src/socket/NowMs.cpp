#include "socket/NowMs.h"

#include "platform/Clock.h"

// The module's clock is real time. The tests' build of this file (ORV_TEST_SEAMS, linked into
// test programs only) adds the scale, so that no scale is ever part of a shipped module.
#if defined(ORV_TEST_SEAMS)
#include <atomic>
#include <mutex>
#endif

namespace
{
constexpr int kRealTime = 1000;

#if defined(ORV_TEST_SEAMS)
std::atomic<int> g_nScale{kRealTime};

// The point where the current scale took over: both clocks' readings at that moment.
std::mutex g_anchorLock;
int64_t g_nAnchorWallMs = 0;
int64_t g_nAnchorNowMs = 0;

int64_t ScaledNow()
{
    std::lock_guard<std::mutex> lock(g_anchorLock);
    const int nScale = g_nScale.load();
    if (nScale == kRealTime) return platform::WallClockMs();
    return g_nAnchorNowMs + (platform::WallClockMs() - g_nAnchorWallMs) * kRealTime / nScale;
}

int Scale()
{
    return g_nScale.load();
}
#else
constexpr int Scale()
{
    return kRealTime;
}
#endif
} // namespace

int64_t NowMs()
{
#if defined(ORV_TEST_SEAMS)
    if (Scale() != kRealTime) return ScaledNow();
#endif
    return platform::WallClockMs();
}

#if defined(ORV_TEST_SEAMS)
void SetTimeScale(int nRealMsPerSecond)
{
    if (nRealMsPerSecond < 1) nRealMsPerSecond = 1;
    if (nRealMsPerSecond > kRealTime) nRealMsPerSecond = kRealTime;
    const int64_t now = NowMs();
    std::lock_guard<std::mutex> lock(g_anchorLock);
    g_nAnchorWallMs = platform::WallClockMs();
    g_nAnchorNowMs = nRealMsPerSecond == kRealTime ? g_nAnchorWallMs : now;
    g_nScale.store(nRealMsPerSecond);
}

int GetTimeScale()
{
    return g_nScale.load();
}
#endif

uint32_t RealWaitMs(int64_t ms)
{
    if (ms <= 0) return 0;
    // Rounded up: a scaled wait never ends before its time on the transport's clock.
    const int64_t real = (ms * Scale() + kRealTime - 1) / kRealTime;
    return real > 0x7FFFFFFF ? 0x7FFFFFFFu : static_cast<uint32_t>(real);
}

void SleepTransportMs(int64_t ms)
{
    platform::SleepMs(RealWaitMs(ms));
}
