#include "BenchPlatform.h"

#include <time.h>

namespace bench
{
// The monotonic clock of the posix-thread runtime is the performance counter.
int64_t MonotonicNs(bool)
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Windows sleeps in whole milliseconds: a shorter sleep would be none at all.
void SleepUs(int64_t us)
{
    const int64_t ms = us < 1000 ? 1 : (us + 500) / 1000;
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    while (nanosleep(&ts, &ts) != 0)
    {
    }
}

int64_t OtherThreadsWakeups()
{
    return -1;
}

int64_t ProcessCpuNs()
{
    return -1;
}

bool StreamPair(platform::SocketHandle out[2])
{
    uint16_t port = 0;
    const platform::SocketHandle listener = platform::SocketListenLoopback(&port, 1);
    if (listener == platform::kInvalidSocket) return false;
    out[0] = platform::SocketConnectLoopback(port);
    out[1] = out[0] == platform::kInvalidSocket ? platform::kInvalidSocket : platform::SocketAccept(listener);
    platform::SocketClose(listener);
    return out[1] != platform::kInvalidSocket;
}
} // namespace bench
