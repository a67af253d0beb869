#pragma once
// The transport's clock: wall-clock milliseconds since 1970-01-01 00:00 UTC, and, in the tests'
// build only, the scale that lets tests run the read deadlines, socket waits, ping times and the
// reconnect pause in milliseconds. At the default scale (1000 real milliseconds per second), the
// module's only one, everything is real time and NowMs is the system clock itself.

#include <cstdint>

// Wall-clock milliseconds since 1970-01-01 00:00 UTC; not monotonic (setting the system clock
// moves every deadline built on it).
int64_t NowMs();

// Tests only (the orv_seam_clock objects; a module that called them would not link): how many
// real milliseconds one second of the transport's clock lasts (1..1000; 1000 is real time).
// From the moment it is set, NowMs advances 1000 / nRealMsPerSecond times as fast.
void SetTimeScale(int nRealMsPerSecond);
int GetTimeScale();

// The real length of a wait of ms milliseconds on the transport's clock, rounded up to whole
// real milliseconds.
uint32_t RealWaitMs(int64_t ms);

// Sleeps ms milliseconds of the transport's clock (alertable where the platform has the notion).
void SleepTransportMs(int64_t ms);
