/*
 * Asks the kernel for both ids; in the main thread they are equal.
 */
#include "platform/Process.h"

#include "PosixApi.h"

#include <sys/syscall.h>

namespace platform
{
uint32_t ProcessId()
{
    return static_cast<uint32_t>(getpid());
}

uint32_t ThreadId()
{
    return static_cast<uint32_t>(syscall(SYS_gettid));
}
} // namespace platform
