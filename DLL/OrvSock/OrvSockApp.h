#pragma once
// COrvSockApp: the module object, from load to unload. It holds the one session, the log
// switch and the per-user instance claim, and carries out what the exports ask.

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/Messages.h"
#include "platform/NamedLock.h"

class CUserSvcThread;

class COrvSockApp
{
public:
    // The one instance; it lives until the process ends.
    static COrvSockApp& Instance();

    int InitInstance();
    void ExitInstance(bool processExit);
    int InitMutex(int close);
    // releaseApart: a large number of kept messages may be freed on a thread of its own after
    // the return (never while the module unloads: no thread may start then).
    int SvcStop(bool releaseApart = true);

    int Init(int32_t userCode, int64_t userId, platform::WindowHandle hWnd, uint32_t nMsg);
    int Start(const char* url, int32_t timeout);
    void SetLine(char kind, const char* line);
    void SetAuthKey(const char* key);
    int32_t Port();
    int32_t MsgCnt(uintptr_t handle);
    const char* Msg(uintptr_t handle, int32_t index);
    void MsgRemove(uintptr_t handle);

    std::unique_ptr<CUserSvcThread> m_pSvc;
    int64_t m_nUserId = 0;
    int32_t m_bLog = 0;
    platform::NamedMutex m_hMutex;

private:
    COrvSockApp() = default;
    bool m_bSockets = false;
    // The exports may come from several host threads, and again from the host's window
    // procedure while a call of the same thread waits (a stop dispatches the host's messages).
    std::recursive_mutex m_lock;
    // Set while SvcStop stops the session: a nested stop returns at once, and no new session
    // is made or started until it is over.
    bool m_bStopping = false;
};
