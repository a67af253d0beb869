/*
 * Answers the Wine check with a constant false, probing nothing at run time.
 */
#include "platform/Emulation.h"

namespace platform
{
bool RunsUnderWine()
{
    return false;
}
} // namespace platform
