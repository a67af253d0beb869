#include "platform/NamedLock.h"

#include "PosixApi.h"
#include "PrivateFolder.h"

#include <atomic>
#include <cerrno>
#include <string>
#include <time.h>
#include <utility>

namespace platform
{
namespace
{
timespec Deadline(clockid_t clock, uint32_t ms)
{
    timespec t{};
    clock_gettime(clock, &t);
    t.tv_sec += static_cast<time_t>(ms / 1000);
    t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L)
    {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

// Nanoseconds left until deadline, 0 when it has passed.
long long Remaining(const timespec& deadline)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long left = (static_cast<long long>(deadline.tv_sec) - now.tv_sec) * 1000000000LL +
                           (deadline.tv_nsec - now.tv_nsec);
    return left > 0 ? left : 0;
}
} // namespace

// The threads of one process share one descriptor, and flock() does not tell them apart, so
// they queue on a process-local mutex first; the flock then excludes other processes. flock()
// has no timed wait: the bounded wait polls it.
struct SystemLock::State
{
    std::string name;
    pthread_mutex_t threads = PTHREAD_MUTEX_INITIALIZER;
    int fd = -1; // opened on first use, under threads
    std::atomic<bool> missing{false};
};

SystemLock::SystemLock(const char* name) : m_state(std::make_unique<State>())
{
    m_state->name = name ? name : "";
}

SystemLock::~SystemLock()
{
    if (m_state->fd >= 0) ::close(m_state->fd);
    pthread_mutex_destroy(&m_state->threads);
}

bool SystemLock::TryLock(uint32_t ms)
{
    const timespec deadline = Deadline(CLOCK_MONOTONIC, ms);
    // The timed lock counts on the wall clock; a holder keeps the lock for one line only, so a
    // clock step cannot stretch the wait much beyond that.
    const timespec wallDeadline = Deadline(CLOCK_REALTIME, ms);
    if (pthread_mutex_timedlock(&m_state->threads, &wallDeadline) != 0) return false;
    if (m_state->fd < 0) m_state->fd = posix::OpenLockFile(m_state->name.c_str());
    m_state->missing.store(m_state->fd < 0, std::memory_order_relaxed);
    if (m_state->fd >= 0)
    {
        for (;;)
        {
            if (::flock(m_state->fd, LOCK_EX | LOCK_NB) == 0) return true;
            if (errno != EWOULDBLOCK && errno != EINTR) break;
            const long long left = Remaining(deadline);
            if (left == 0) break;
            timespec pause{0, static_cast<long>(left < 100000 ? left : 100000)};
            nanosleep(&pause, nullptr);
        }
    }
    pthread_mutex_unlock(&m_state->threads);
    return false;
}

void SystemLock::Unlock()
{
    ::flock(m_state->fd, LOCK_UN);
    pthread_mutex_unlock(&m_state->threads);
}

bool SystemLock::Missing() const
{
    return m_state->missing.load(std::memory_order_relaxed);
}

namespace
{
// A claim whose file was removed under it opens the name again, at most this many times in all.
constexpr int kClaimAttempts = 16;

// Whether path (not followed) still names the file open on fd.
bool NamesOpenFile(const std::string& path, int fd)
{
    struct stat opened
    {
    };
    struct stat named
    {
    };
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}
} // namespace

// A claim's file goes with its release, so that the folder does not fill up with the names of
// every user id ever run. The holder removes it while it still holds the flock; a claimer that
// opened the file before then may lock it after, or be refused by the holder that is letting go,
// and in both cases finds that the folder no longer names the file it opened: it opens the name
// again, which creates the file anew.
NamedMutex::Claim NamedMutex::Create(const char* name)
{
    Release();
    if (!name || !*name) return Claim::Failed;
    for (int attempt = 0; attempt < kClaimAttempts; ++attempt)
    {
        std::string path;
        const int fd = posix::OpenLockFile(name, &path);
        if (fd < 0) return Claim::Failed;
        const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        const int error = errno;
        if (NamesOpenFile(path, fd))
        {
            if (locked)
            {
                m_handle = fd;
                m_file = std::move(path);
                return Claim::Created;
            }
            ::close(fd);
            return error == EWOULDBLOCK ? Claim::AlreadyExists : Claim::Failed;
        }
        ::close(fd);
    }
    return Claim::Failed;
}

void NamedMutex::Release()
{
    if (m_handle == kNone) return;
    const int fd = static_cast<int>(m_handle);
    // Removed before the flock goes with the descriptor, and only while the name is still this
    // file (not one that a claim made after someone else deleted ours).
    if (NamesOpenFile(m_file, fd)) ::unlink(m_file.c_str());
    ::close(fd);
    m_handle = kNone;
    m_file.clear();
}
} // namespace platform
