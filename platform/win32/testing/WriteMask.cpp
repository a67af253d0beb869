#include "platform/FileSystem.h"

namespace platform
{
void UseOwnerOnlyWriteMask()
{
    // A new file or folder takes its parent's access list: there is no mask to set.
}
} // namespace platform
