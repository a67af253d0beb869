// The nine exported functions. No exception crosses this boundary: each call that could meet
// one answers as if it had failed.

#include <cstdint>

#include "OrvSockApp.h"
#include "platform/ModuleEntry.h"

namespace
{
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
    return Guard(false, [] { return App().InitInstance() != 0; });
}

void OrvModuleUnload(bool processExit)
{
    Guard(0,
          [processExit]
          {
              App().ExitInstance(processExit);
              return 0;
          });
}

extern "C"
{
    int32_t OrvSockInit(int32_t userCode, int64_t userId, void* window, uint32_t message)
    {
        return Guard(0, [=] { return App().Init(userCode, userId, window, message); });
    }

    int32_t OrvSockStart(const char* url, int32_t timeout)
    {
        return Guard(0, [=] { return App().Start(url, timeout); });
    }

    int32_t OrvSockStop()
    {
        Guard(0, [] { return App().SvcStop(); });
        return 1;
    }

    void OrvSockSetLine(int kind, const char* line)
    {
        // Only the low byte of the stack word counts.
        Guard(0,
              [=]
              {
                  App().SetLine(static_cast<char>(kind & 0xFF), line);
                  return 0;
              });
    }

    int32_t OrvSockMsgCnt(intptr_t handle)
    {
        return Guard(0, [=] { return App().MsgCnt(static_cast<uintptr_t>(handle)); });
    }

    const char* OrvSockMsg(intptr_t handle, int32_t index)
    {
        return Guard(static_cast<const char*>(nullptr),
                     [=] { return App().Msg(static_cast<uintptr_t>(handle), index); });
    }

    void OrvSockMsgRemove(intptr_t handle)
    {
        Guard(0,
              [=]
              {
                  App().MsgRemove(static_cast<uintptr_t>(handle));
                  return 0;
              });
    }

    int32_t OrvSockPort()
    {
        return Guard(0, [] { return App().Port(); });
    }

    void OvrSetAuthKey(const char* key)
    {
        Guard(0,
              [=]
              {
                  App().SetAuthKey(key);
                  return 0;
              });
    }
}
