// Message windows for Linux hosts, which have no windows of their own: the handle of such a
// window is what the host passes to OrvSockInit.

#include <cstdint>

#include "OrvSock.h"
#include "platform/Messages.h"

extern "C"
{
    ORVSOCK_API void* ORVSOCK_CALL OrvCreateWindow(OrvWindowProc proc)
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

    ORVSOCK_API int ORVSOCK_CALL OrvDestroyWindow(void* window)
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

    ORVSOCK_API int ORVSOCK_CALL OrvPumpMessages(uint32_t timeoutMs)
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
