// The message loops, the same on every platform: built on the backend's get and dispatch.

#include "platform/Messages.h"

namespace platform
{
bool PumpOneMessage()
{
    ThreadMessage msg;
    if (GetThreadMessage(msg) <= 0) return false;
    DispatchThreadMessage(msg, true);
    return true;
}

uint32_t RunMessageLoop()
{
    ThreadMessage msg;
    while (GetThreadMessage(msg) > 0)
        DispatchThreadMessage(msg, true);
    return static_cast<uint32_t>(msg.wParam);
}
} // namespace platform
