#pragma once
// Named kernel objects shared by every process of the user: a lock held for a short while (the
// log's) and a claim that marks "one holder at a time" (the instance claim of a user id).
// Windows: named mutexes. Linux: flock() on lock files in a folder private to the user, so a
// crashed holder frees its claim with its descriptors; a released claim removes its file.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace platform
{
// Why the usual folder of the lock files was refused and another taken (Linux: one that another
// user made under /tmp), or why none could be had at all, for the log; empty when nothing was
// refused, and always on Windows.
std::string LockFolderRefusal();

// A system-wide lock taken by a bounded wait. Threads of one process and other processes that
// use the same name exclude each other.
class SystemLock
{
public:
    // Creates (or opens) the named object; nothing is held yet.
    explicit SystemLock(const char* name);
    ~SystemLock();
    SystemLock(const SystemLock&) = delete;
    SystemLock& operator=(const SystemLock&) = delete;

    // Waits at most ms milliseconds; true when the calling thread now holds the lock.
    bool TryLock(uint32_t ms);
    // Releases a lock that TryLock gave the calling thread.
    void Unlock();
    // True when the last TryLock failed because the named object cannot be made at all (Linux:
    // no folder for lock files can be had), not because another holder kept it.
    bool Missing() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Holds the lock for a scope when the bounded wait obtained it.
class SystemLockGuard
{
public:
    SystemLockGuard(SystemLock& lock, uint32_t ms) : m_lock(lock), m_held(lock.TryLock(ms)) {}
    ~SystemLockGuard()
    {
        if (m_held) m_lock.Unlock();
    }
    SystemLockGuard(const SystemLockGuard&) = delete;
    SystemLockGuard& operator=(const SystemLockGuard&) = delete;
    bool Held() const { return m_held; }

private:
    SystemLock& m_lock;
    bool m_held;
};

// A named claim with "already existed" semantics: the first holder creates it, every further
// claim of the name (in this process or another) is refused until the holder releases it or
// ends. The claim is never waited on.
class NamedMutex
{
public:
    enum class Claim
    {
        Created,       // this object now holds the claim
        AlreadyExists, // someone else holds it (Windows: ERROR_ALREADY_EXISTS)
        Failed,        // the object could not be made at all
    };

    NamedMutex() = default;
    ~NamedMutex() { Release(); }
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;
    NamedMutex(NamedMutex&& other) noexcept : m_handle(other.m_handle), m_file(std::move(other.m_file))
    {
        other.m_handle = kNone;
        other.m_file.clear();
    }
    NamedMutex& operator=(NamedMutex&& other) noexcept
    {
        if (this != &other)
        {
            Release();
            m_handle = other.m_handle;
            m_file = std::move(other.m_file);
            other.m_handle = kNone;
            other.m_file.clear();
        }
        return *this;
    }

    // Releases a claim this object holds, then claims name.
    Claim Create(const char* name);
    bool Held() const { return m_handle != kNone; }
    void Release();

private:
    static constexpr intptr_t kNone = -1;
    intptr_t m_handle = kNone; // HANDLE on Windows, a descriptor on Linux
    std::string m_file;        // Linux: the held lock file, removed on release; unused on Windows
};
} // namespace platform
