#include "platform/FileSystem.h"

#include "PosixApi.h"

namespace platform
{
void UseOwnerOnlyWriteMask()
{
    ::umask(022);
}
} // namespace platform
