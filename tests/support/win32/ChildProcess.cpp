/*
 * Runs this test executable again as a child process, limited to the tests a filter names. Start
 * keeps the process handle, and Wait collects the exit code and gives the handle up.
 */
#include "ChildProcess.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/Module.h"

ChildProcess::~ChildProcess()
{
    // A child still running at this point is killed, as Wait(0) allows it no time.
    if (m_handle) Wait(0);
}

bool ChildProcess::Start(const std::string& filter, const std::vector<std::string>& args)
{
    if (m_handle) return false;
    const std::string exe = platform::ProcessFilePath();
    // The arguments of these tests hold no quotes; each is quoted against blanks in paths.
    std::string command =
        "\"" + exe + "\" \"--gtest_filter=" + filter + "\" --gtest_also_run_disabled_tests --gtest_brief=1";
    for (const std::string& arg : args)
        command += " \"" + arg + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info))
        return false;
    CloseHandle(info.hThread);
    m_handle = reinterpret_cast<intptr_t>(info.hProcess);
    return true;
}

int ChildProcess::Wait(uint32_t ms)
{
    if (!m_handle) return -1;
    HANDLE process = reinterpret_cast<HANDLE>(m_handle);
    // Cleared at once: each child can be waited for once, a second Wait returns -1, and Start is
    // possible again.
    m_handle = 0;
    int result = -1;
    if (WaitForSingleObject(process, ms) == WAIT_OBJECT_0)
    {
        DWORD code = 0;
        if (GetExitCodeProcess(process, &code)) result = static_cast<int>(code);
    }
    else
    {
        TerminateProcess(process, 1);
        // TerminateProcess only requests the end; this wait makes sure the child is gone before
        // returning.
        WaitForSingleObject(process, INFINITE);
    }
    CloseHandle(process);
    return result;
}
