/*
 * Supplies clocks, sleeping, wake-up and CPU counts and socket pairs from Linux calls and /proc.
 * The functions share no state. Both counts are running totals, so a caller measures a stretch of
 * work by the difference of two readings.
 */
#include "BenchPlatform.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace bench
{
int64_t MonotonicNs(bool raw)
{
    timespec ts{};
    clock_gettime(raw ? CLOCK_MONOTONIC_RAW : CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void SleepUs(int64_t us)
{
    timespec ts{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
    // When a signal interrupts the sleep, nanosleep writes the remaining time back into ts, so the
    // next round sleeps only the rest.
    while (nanosleep(&ts, &ts) != 0)
    {
    }
}

int64_t OtherThreadsWakeups()
{
    // The kernel's thread id, because the entries of /proc/self/task are named by it.
    const long self = syscall(SYS_gettid);
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return -1;
    int64_t total = 0;
    while (dirent* entry = readdir(tasks))
    {
        if (entry->d_name[0] == '.' || std::atol(entry->d_name) == self) continue;
        const std::string path = std::string("/proc/self/task/") + entry->d_name + "/status";
        std::FILE* file = std::fopen(path.c_str(), "r");
        // A thread can end between the directory listing and this open; its count is then left out
        // of the total.
        if (!file) continue;
        char line[256];
        // Matching from the start of the line keeps nonvoluntary_ctxt_switches out of the sum.
        while (std::fgets(line, sizeof line, file))
            if (std::strncmp(line, "voluntary_ctxt_switches:", 24) == 0) total += std::atoll(line + 24);
        std::fclose(file);
    }
    closedir(tasks);
    return total;
}

int64_t ProcessCpuNs()
{
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return -1;
    // For example, 2 s and 500000 us give 2500000000 ns.
    const auto ns = [](const timeval& t)
    { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_usec * 1000; };
    return ns(usage.ru_utime) + ns(usage.ru_stime);
}

bool StreamPair(platform::SocketHandle out[2])
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return false;
    out[0] = static_cast<platform::SocketHandle>(fds[0]);
    out[1] = static_cast<platform::SocketHandle>(fds[1]);
    return true;
}
} // namespace bench
