#include "platform/ChildProcess.h"

#include <cerrno>

#include "PosixApi.h"

extern char** environ;

namespace platform
{
ChildProcess::~ChildProcess()
{
    // With a limit of 0 the child is polled once, and one still running is killed and reaped, so
    // no zombie stays behind.
    if (m_handle) Wait(0);
}

bool ChildProcess::Start(const std::string& executable, const std::vector<std::string>& args)
{
    if (m_handle) return false;
    std::vector<std::string> words = {executable};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into words, which must not change again before the spawn.
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
    m_handle = pid;
    return true;
}

int ChildProcess::Wait(uint32_t ms)
{
    if (!m_handle) return -1;
    const pid_t pid = static_cast<pid_t>(m_handle);
    m_handle = 0;
    int status = 0;
    // Polled once a millisecond: waitpid itself has no time-out.
    for (uint32_t waited = 0;; ++waited)
    {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno == EINTR) continue;
        // No longer a child of ours (already waited for): its number may be another process's
        // by now, which must not be killed.
        if (r < 0) return -1;
        if (waited >= ms)
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        timespec pause{0, 1000000L};
        ::nanosleep(&pause, nullptr);
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
} // namespace platform
