#include "platform/LoaderLock.h"

namespace platform
{
bool LoaderLockHold::Exists()
{
    return false;
}

LoaderLockHold::LoaderLockHold() = default;

LoaderLockHold::~LoaderLockHold() = default;
} // namespace platform
