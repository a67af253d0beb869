// The nine exported functions, defined against their prototypes in OrvSock.h so that the
// compiler checks each signature. No exception crosses this boundary: each call that could meet
// one answers as if it had failed.

#include <cstdint>

#include "OrvSock.h"
#include "OrvSockApp.h"
#include "platform/ModuleEntry.h"

namespace
{
// R comes from the failure value alone, and the result of f is converted to it. Work has to run
// inside f to be covered; that includes App(), whose Instance call sits within the lambdas below.
template <typename F, typename R> R Guard(R failed, F f)
{
    try
    {
        return f();
    }
    catch (...)
    {
        return failed;
    }
}

COrvSockApp& App()
{
    return COrvSockApp::Instance();
}
} // namespace

bool OrvModuleLoad()
{
    // Any nonzero result of InitInstance counts as loaded; an exception counts as not loaded.
    return Guard(false, [] { return App().InitInstance() != 0; });
}

void OrvModuleUnload(bool processExit)
{
    // Guard returns what f returns, so a lambda around a call with no result of interest returns a
    // dummy 0.
    Guard(0,
          [processExit]
          {
              App().ExitInstance(processExit);
              return 0;
          });
}

extern "C"
{
    ORVSOCK_API int32_t ORVSOCK_CALL OrvSockInit(int32_t userCode, int64_t userId, void* window,
                                                 uint32_t message)
    {
        return Guard(0, [=] { return App().Init(userCode, userId, window, message); });
    }

    ORVSOCK_API int32_t ORVSOCK_CALL OrvSockStart(const char* url, int32_t timeout)
    {
        return Guard(0, [=] { return App().Start(url, timeout); });
    }

    ORVSOCK_API int32_t ORVSOCK_CALL OrvSockStop(void)
    {
        // The result is dropped: the caller gets 1 whatever SvcStop returned or threw.
        Guard(0, [] { return App().SvcStop(); });
        return 1;
    }

    ORVSOCK_API void ORVSOCK_CALL OrvSockSetLine(int kind, const char* line)
    {
        // Only the low byte of the stack word counts.
        Guard(0,
              [=]
              {
                  // A kind of 0x141 is passed on as 0x41.
                  App().SetLine(static_cast<char>(kind & 0xFF), line);
                  return 0;
              });
    }

    ORVSOCK_API int32_t ORVSOCK_CALL OrvSockMsgCnt(intptr_t handle)
    {
        // Handles travel as signed integers in the C interface and as unsigned ones inside; the
        // cast keeps the bits, so a handle with its top bit set survives.
        return Guard(0, [=] { return App().MsgCnt(static_cast<uintptr_t>(handle)); });
    }

    ORVSOCK_API const char* ORVSOCK_CALL OrvSockMsg(intptr_t handle, int32_t index)
    {
        // The cast fixes R as const char*. A bare nullptr would make it std::nullptr_t, to which
        // the pointer from Msg does not convert.
        return Guard(static_cast<const char*>(nullptr),
                     [=] { return App().Msg(static_cast<uintptr_t>(handle), index); });
    }

    ORVSOCK_API void ORVSOCK_CALL OrvSockMsgRemove(intptr_t handle)
    {
        Guard(0,
              [=]
              {
                  App().MsgRemove(static_cast<uintptr_t>(handle));
                  return 0;
              });
    }

    ORVSOCK_API int32_t ORVSOCK_CALL OrvSockPort(void)
    {
        return Guard(0, [] { return App().Port(); });
    }

    ORVSOCK_API void ORVSOCK_CALL OvrSetAuthKey(const char* key)
    {
        Guard(0,
              [=]
              {
                  // An exception in here leaves no trace for the caller, since the function
                  // returns nothing.
                  App().SetAuthKey(key);
                  return 0;
              });
    }
}
