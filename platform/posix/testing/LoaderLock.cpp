#include "platform/LoaderLock.h"

namespace platform
{
bool LoaderLockHold::Exists()
{
    return false;
}

LoaderLockHold::LoaderLockHold() = default;

LoaderLockHold::~LoaderLockHold()
{
    // The Windows backend's cookie of the lock; nothing to give back here.
    static_cast<void>(m_cookie);
}
} // namespace platform
