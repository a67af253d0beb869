#pragma once
// A process started from an executable file, owned by one object: waited for with a time-out,
// killed and reaped when it does not end in time or when its owner goes away first.
// For tests only: defined in orv_platform_testing, which the modules do not link.

#include <cstdint>
#include <string>
#include <vector>

namespace platform
{
class ChildProcess
{
public:
    ChildProcess() = default;
    ~ChildProcess(); // a child still running is killed and reaped
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts executable (a path, not searched for) with args; each element of args arrives in
    // the child as one argument after its own name. False when a child is already running here
    // or the start failed.
    bool Start(const std::string& executable, const std::vector<std::string>& args);
    // Waits at most ms milliseconds for the child to end: its exit code (on Linux 128 + the
    // signal number when a signal ended it), or -1 when it had to be killed or none was running.
    // The child is reaped either way.
    int Wait(uint32_t ms);
    bool Running() const { return m_handle != 0; }

private:
    intptr_t m_handle = 0; // process id on Linux, process handle on Windows; 0 when none
};
} // namespace platform
