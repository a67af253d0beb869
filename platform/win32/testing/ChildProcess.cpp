#include "platform/ChildProcess.h"

#include "WinApi.h"

namespace platform
{
namespace
{
// Appends word to a command line so that the child's runtime reads it back as one argument:
// always quoted (paths hold blanks), quotes escaped, and backslashes doubled where they come
// before a quote or the closing quote.
void AppendArgument(std::string& line, const std::string& word)
{
    if (!line.empty()) line += ' ';
    line += '"';
    size_t slashes = 0;
    for (char c : word)
    {
        if (c == '\\')
        {
            ++slashes;
            continue;
        }
        if (c == '"') slashes = slashes * 2 + 1;
        line.append(slashes, '\\');
        slashes = 0;
        line += c;
    }
    line.append(slashes * 2, '\\');
    line += '"';
}
} // namespace

ChildProcess::~ChildProcess()
{
    if (m_handle) Wait(0);
}

bool ChildProcess::Start(const std::string& executable, const std::vector<std::string>& args)
{
    if (m_handle) return false;
    std::string command;
    AppendArgument(command, executable);
    for (const std::string& arg : args)
        AppendArgument(command, arg);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessA(executable.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &info))
        return false;
    ::CloseHandle(info.hThread);
    m_handle = reinterpret_cast<intptr_t>(info.hProcess);
    return true;
}

int ChildProcess::Wait(uint32_t ms)
{
    if (!m_handle) return -1;
    HANDLE process = reinterpret_cast<HANDLE>(m_handle);
    m_handle = 0;
    int result = -1;
    if (::WaitForSingleObject(process, ms) == WAIT_OBJECT_0)
    {
        DWORD code = 0;
        if (::GetExitCodeProcess(process, &code)) result = static_cast<int>(code);
    }
    else
    {
        ::TerminateProcess(process, 1);
        ::WaitForSingleObject(process, INFINITE);
    }
    ::CloseHandle(process);
    return result;
}
} // namespace platform
