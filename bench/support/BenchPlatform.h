#pragma once
// The few system facts a benchmark needs that the platform layer does not offer.

#include <cstdint>

#include "platform/Socket.h"

namespace bench
{
// Monotonic nanoseconds. raw: the clock that Wine's performance counter follows (Linux
// CLOCK_MONOTONIC_RAW); a native peer stamping times for a Wine host must use it. Windows has
// one clock, the performance counter.
int64_t MonotonicNs(bool raw = false);

// Sleeps about us microseconds.
void SleepUs(int64_t us);

// Times the threads of this process other than the calling one went to sleep and woke again
// (Linux: their voluntary context switches); -1 where the system does not tell.
int64_t OtherThreadsWakeups();

// CPU time of the whole process so far, user and system, in ns; -1 where it is not measured.
int64_t ProcessCpuNs();

// Two connected stream sockets (Linux: a UNIX socket pair; Windows: a loopback connection).
bool StreamPair(platform::SocketHandle out[2]);
} // namespace bench
