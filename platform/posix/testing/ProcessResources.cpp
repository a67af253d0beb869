#include "platform/ProcessResources.h"

#include "PosixApi.h"

#include <time.h>

namespace platform
{
namespace
{
// Entries of a folder of /proc, without "." and "..", and without the descriptor that reading
// the folder itself holds.
int CountEntries(const char* folder, bool ownDescriptor)
{
    DIR* dir = ::opendir(folder);
    if (!dir) return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    ::closedir(dir);
    return ownDescriptor ? count - 1 : count;
}
} // namespace

int OpenHandleCount()
{
    return CountEntries("/proc/self/fd", true);
}

int ThreadCount()
{
    return CountEntries("/proc/self/task", false);
}
long long ProcessCpuMs()
{
    timespec t{};
    if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return -1;
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}
} // namespace platform
