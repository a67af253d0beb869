#pragma once
// What the calling process holds right now, for leak checks: its open handles (Linux: file
// descriptors) and its threads.
// For tests only: defined in orv_platform_testing, which the modules do not link.

namespace platform
{
// The number of open handles or descriptors; -1 when it cannot be told.
int OpenHandleCount();
// The number of threads of the process, the caller's included; -1 when it cannot be told.
int ThreadCount();
// Processor time the process has used so far, user and kernel, in milliseconds; -1 when it
// cannot be told.
long long ProcessCpuMs();
} // namespace platform
