/*
 * Returns the calling process's and thread's ids straight from Windows.
 */
#include "platform/Process.h"

#include "WinApi.h"

namespace platform
{
uint32_t ProcessId()
{
    return GetCurrentProcessId();
}

uint32_t ThreadId()
{
    return GetCurrentThreadId();
}
} // namespace platform
