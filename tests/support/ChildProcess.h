#pragma once
// Runs this test binary again as a child process that runs only the tests of a filter, so that a
// test can watch two processes share a file or a named object. The child's own test is usually
// DISABLED_ (it never runs in the ordinary run) and reads its orders with ChildArgument.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ChildProcess.h"

class ChildProcess
{
public:
    ChildProcess() = default;
    ~ChildProcess(); // a child still running is killed and reaped
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the running executable with --gtest_filter=filter, disabled tests allowed, and
    // each of args as one more argument ("--name=value").
    bool Start(const std::string& filter, const std::vector<std::string>& args);
    // Waits at most ms for the child to end: its exit code, or -1 when it had to be killed.
    int Wait(uint32_t ms);

private:
    platform::ChildProcess m_process;
};

// The value of "--name=value" among this process's arguments; empty when absent.
std::string ChildArgument(const std::string& name);
