#pragma once
// Holds the system loader's lock on the calling thread while the object lives, as the module's
// unload does: on Windows the lock that library loads and unloads take, and thread starts and
// ends for their notifications; the calling thread's waits for threads meanwhile are the
// unload's. Linux has no lock of that kind on a thread's way out: Exists() is false there.
// For tests only: defined in orv_platform_testing, which the modules do not link.

#include <cstdint>

namespace platform
{
class LoaderLockHold
{
public:
    static bool Exists();

    LoaderLockHold();
    ~LoaderLockHold();
    LoaderLockHold(const LoaderLockHold&) = delete;
    LoaderLockHold& operator=(const LoaderLockHold&) = delete;

    bool Held() const { return m_held; }

private:
    bool m_held = false;
    uintptr_t m_cookie = 0;
};
} // namespace platform
