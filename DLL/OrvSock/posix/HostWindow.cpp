// Message windows for Linux hosts, which have no windows of their own: the handle of such a
// window is what the host passes to OrvSockInit.

#include <cstdint>

#include "platform/Messages.h"

extern "C"
{
    void* OrvCreateWindow(intptr_t (*proc)(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam))
    {
        try
        {
            return proc ? platform::CreateMessageWindow(proc) : nullptr;
        }
        catch (...)
        {
            return nullptr;
        }
    }

    int OrvDestroyWindow(void* window)
    {
        try
        {
            return platform::DestroyMessageWindow(window) ? 1 : 0;
        }
        catch (...)
        {
            return 0;
        }
    }

    int OrvPumpMessages(uint32_t timeoutMs)
    {
        try
        {
            return platform::PumpWaitingMessages(timeoutMs);
        }
        catch (...)
        {
            return 0;
        }
    }
}
