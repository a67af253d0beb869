#include "OrvSockApp.h"

#include <new>
#include <string>
#include <utility>

#include "RetiredRelease.h"
#include "UserSvcThread.h"
#include "file/FileFunctions.h"
#include "file/LimitFile.h"
#include "log/LogEntry.h"
#include "log/QuroLog.h"
#include "platform/ErrorMessage.h"
#include "platform/Module.h"
#include "platform/NamedLock.h"
#include "platform/Socket.h"
#include "util/EString.h"

namespace
{
const char kLogFileName[] = "QuroLog.log";
// The ping interval applies only from this many seconds on (taken as unsigned).
const uint32_t kMinPingInterval = 30;
// Seconds: the shortest wait the host's time-out may give.
const int32_t kMinTimeout = 1;
} // namespace

COrvSockApp& COrvSockApp::Instance()
{
    // Never destroyed: unload runs ExitInstance, and at process exit nothing may be torn down
    // under threads that may still be there.
    static COrvSockApp* app = new COrvSockApp;
    return *app;
}

int COrvSockApp::InitInstance()
{
    if (!platform::SocketsStartup())
    {
        platform::ShowErrorMessage("OrvSock", "Windows Sockets could not be started.");
        return 0;
    }
    m_bSockets = true;

    CAceStr folder = ModuleDirectory();
    std::string path = std::string(folder.Data()) + platform::PathSeparator() + kLogFileName;
    if (FileExists(path.c_str()))
    {
        LogOpen(folder.Data());
        m_bLog = 1;
    }
    if (m_bLog)
    {
        std::string process = platform::ProcessFilePath();
        if (!process.empty())
            QLOG(LOG_TRACE, "COrvSockApp::InitInstance", "SOCKET.DLL 호출 시작 Process [%s]",
                 process.c_str());
        // The line above took the log's lock, which chose the folder of the lock files: when
        // the usual one was refused (made by someone else), the log says so.
        const std::string refusal = platform::LockFolderRefusal();
        if (!refusal.empty())
            QLOG(LOG_ERROR, "COrvSockApp::InitInstance", "LOCK FOLDER REFUSED: %s", refusal.c_str());
    }
    return 1;
}

void COrvSockApp::ExitInstance(bool processExit)
{
    if (processExit)
    {
        // The process is ending: its other threads may be gone with locks they held, so
        // nothing is stopped, joined or locked; the system reclaims the rest.
        return;
    }
    SvcStop(false);
    if (m_bLog)
    {
        std::string process = platform::ProcessFilePath();
        if (!process.empty())
            QLOG(LOG_TRACE, "COrvSockApp::ExitInstance", "SOCKET.DLL 호출 종료 Process [%s]",
                 process.c_str());
    }
    if (m_bSockets) platform::SocketsCleanup();
    m_bSockets = false;
}

int COrvSockApp::InitMutex(int close)
{
    if (close)
    {
        m_hMutex.Release();
        return 1;
    }
    if (m_hMutex.Held()) return 0;
    if (m_nUserId <= 0) return 0;
    CEString name("9DDD56D8-802D-4C83-AB77-45DFC0F282F6-%lld", static_cast<long long>(m_nUserId));
    switch (m_hMutex.Create(name.Data()))
    {
    case platform::NamedMutex::Claim::Created:
        if (m_bLog)
            QLOG(LOG_TRACE, "COrvSockApp::InitMutex", "SOCKET.DLL MutexID 생성[%lld]",
                 static_cast<long long>(m_nUserId));
        return 1;
    case platform::NamedMutex::Claim::AlreadyExists:
        if (m_bLog)
            QLOG(LOG_ERROR, "COrvSockApp::InitMutex", "SOCKET.DLL MutexID 중복[%lld]",
                 static_cast<long long>(m_nUserId));
        return 0;
    case platform::NamedMutex::Claim::Failed:
    default:
        // Without the claim two sessions could serve one user: refuse the start, and say why
        // (on Linux: the folder of the lock files that could not be had).
        if (m_bLog)
            QLOG(LOG_ERROR, "COrvSockApp::InitMutex", "SOCKET.DLL MutexID 생성 실패[%lld] %s",
                 static_cast<long long>(m_nUserId), platform::LockFolderRefusal().c_str());
        return 0;
    }
}

int COrvSockApp::SvcStop(bool releaseApart)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // A stop called from a handler that the outer stop's waits dispatched: the outer one is
    // already stopping this session.
    if (m_bStopping) return 1;
    // Until the very end: the waits below may run the host's handlers, which must neither make
    // nor start a session that this stop would then release the claim of, or delete.
    m_bStopping = true;
    if (m_bLog) QLOG(LOG_TRACE, "COrvSockApp::SvcStop", "SOCKET.DLL 서비스 종료");
    if (m_pSvc)
    {
        const platform::WindowHandle hWnd = m_pSvc->m_hWnd.load();
        const uint32_t nMsg = m_pSvc->m_nMsg.load();
        m_pSvc->DetachWindow();
        // Notifications posted before the stop but not yet taken name inbox entries that are
        // about to go: the host gets none of them once OrvSockStop has begun, neither from
        // the waits below, which dispatch the calling thread's messages, nor afterwards.
        if (hWnd && nMsg) platform::DiscardPostedMessages(hWnd, nMsg);
        m_pSvc->Stop();
        m_pSvc->Join();
        m_pSvc->Close();
        // The messages kept to the end outlive the session only on their way to be freed: the
        // host may read none of them once the session is gone.
        CMsgInbox::Retired retired = m_pSvc->Inbox().TakeRetired();
        m_pSvc.reset();
        if (hWnd && nMsg) platform::DiscardPostedMessages(hWnd, nMsg);
        ReleaseRetired(std::move(retired), releaseApart);
    }
    InitMutex(1);
    m_bStopping = false;
    return 1;
}

int COrvSockApp::Init(int32_t userCode, int64_t userId, platform::WindowHandle hWnd, uint32_t nMsg)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_bStopping) return 0;
    if (m_pSvc) SvcStop();
    if (m_pSvc) return 0; // made by a handler that the stop's waits ran
    std::unique_ptr<CUserSvcThread> svc(new (std::nothrow) CUserSvcThread(hWnd, nMsg));
    if (!svc) return 0;
    svc->m_nUserId = userId;
    svc->m_nUserCode = userCode;
    const uint32_t limit = static_cast<uint32_t>(ReadLimitValue());
    if (limit >= kMinPingInterval) svc->m_nPingInterval = limit;
    m_nUserId = userId;
    m_pSvc = std::move(svc);
    return 1;
}

int COrvSockApp::Start(const char* url, int32_t timeout)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_pSvc || m_bStopping) return 0;
    if (!InitMutex(0)) return 0;
    m_pSvc->SetUrl(url);
    m_pSvc->m_strServer = "";
    m_pSvc->m_nPort = 0;
    if (timeout < kMinTimeout)
    {
        // 0 would make every wait return at once (a spin) and a negative value fail every
        // read: the shortest sound wait is taken instead.
        if (m_bLog)
            QLOG(LOG_ERROR, "COrvSockApp::Start", "TIMEOUT %d < %d: %d USED", static_cast<int>(timeout),
                 kMinTimeout, kMinTimeout);
        timeout = kMinTimeout;
    }
    m_pSvc->m_nTimeout = timeout;
    if (!m_pSvc->IsCreated() && !m_pSvc->m_bStop) m_pSvc->Start();
    return 1;
}

void COrvSockApp::SetLine(char kind, const char* line)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_pSvc) m_pSvc->AddLine(kind, line);
}

void COrvSockApp::SetAuthKey(const char* key)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_pSvc) m_pSvc->SetAuthKey(key);
}

int32_t COrvSockApp::Port()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_pSvc ? static_cast<int32_t>(m_pSvc->m_nPort) : 0;
}

int32_t COrvSockApp::MsgCnt(uintptr_t handle)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_pSvc ? m_pSvc->Inbox().ItemCount(handle) : 0;
}

const char* COrvSockApp::Msg(uintptr_t handle, int32_t index)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_pSvc ? m_pSvc->Inbox().Item(handle, index) : nullptr;
}

void COrvSockApp::MsgRemove(uintptr_t handle)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_pSvc) m_pSvc->Inbox().Remove(handle);
}
