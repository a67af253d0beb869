// The session's step before each connection attempt: keep the current server while
// connections succeed; otherwise, with the host's consent, take the server from the ten-minute
// cache of the environment library or ask the connection-information service.

#include "UserSvcThread.h"

#include "CacheEntry.h"
#include "ConnInfoReply.h"

#include <new>
#include <string>

#include "file/FileFunctions.h"
#include "log/LogEntry.h"
#include "mfc/HTTPClient.h"
#include "platform/Http.h"
#include "platform/Messages.h"
#include "time/ETime.h"
#include "util/AceStr.h"
#include "util/TextFunctions.h"

namespace
{
const char kSection[] = "OrvSock";
const char kUserAgent[] = "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.1; Trident/7.0;)";
const int kLookUpAfterFailures = 5;

// The reply as one log line: no CR, LF or TAB, each pair of blanks made one, trimmed.
CAceStr CompactForLog(const CAceStr& body)
{
    std::string kept;
    for (int i = 0; i < body.Length(); ++i)
    {
        const char c = body.Data()[i];
        if (c != '\r' && c != '\n' && c != '\t') kept += c;
    }
    std::string joined;
    for (size_t i = 0; i < kept.size(); ++i)
    {
        joined += kept[i];
        if (kept[i] == ' ' && i + 1 < kept.size() && kept[i + 1] == ' ') ++i;
    }
    // Other control bytes are shown escaped, so that the line stays one line as it is read.
    const CAceStr trimmed = CAceStr(joined.c_str(), static_cast<int>(joined.size())).Trim();
    const std::string shown = EscapeForLog(trimmed.Data(), static_cast<size_t>(trimmed.Length()));
    return CAceStr(shown.c_str(), static_cast<int>(shown.size()));
}
} // namespace

#if defined(ORV_TEST_SEAMS)
std::atomic<int64_t (*)()> CUserSvcThread::s_pfnNowSeconds{nullptr};
#endif

int CUserSvcThread::OnPreConnect()
{
    QLOG(LOG_ERROR, "CUserSvcThread::OnPreConnect", "접속 시도 : 누적 오류횟수 = %d",
         static_cast<int>(m_nConnectFailCnt));
    platform::WindowHandle hWnd = m_hWnd.load();
    if (!hWnd || !platform::IsWindowAlive(hWnd)) return 0;
    if (m_nPort != 0 && m_nConnectFailCnt < kLookUpAfterFailures) return 1;
    // The question is given up when a stop comes first, also one the host makes from its
    // handler of this very question: the pending question then counts as refused.
    if (platform::SendWindowMessageUnlessStopped(hWnd, m_nMsg.load(), NOTIFY_NEED_SERVER, 0, m_bStop) != 1)
        return 0;
    // A stop that came while the host was being asked ends the attempt here, before any request.
    if (m_bStop.load()) return 0;
    // A look-up that runs out of memory is a failed one: the attempt is given up and retried.
    try
    {
        return LookUpServer();
    }
    catch (const std::bad_alloc&)
    {
        QLOG(LOG_ERROR, "CUserSvcThread::OnPreConnect", "접속 정보 요청 오류 : Memory Alloc Fail!!!");
        return 0;
    }
}

int CUserSvcThread::LookUpServer()
{
    CETime now;
#if defined(ORV_TEST_SEAMS)
    if (int64_t(*clock)() = s_pfnNowSeconds.load()) now.SetTime(clock());
#endif
    if (ReadCache(now.Seconds())) return 1;
    return RequestServer(now.Format());
}

bool CUserSvcThread::ReadCache(int64_t nowSeconds)
{
    if (!m_bEnvTried)
    {
        m_bEnvTried = true;
        m_env.Load(ModuleDirectory().Data());
    }
    int32_t list = 0;
    if (m_env.GetList(&list, kSection) <= 0) return false;
    const CAceStr host(m_env.GetString(&list, "host"));
    const int32_t port = m_env.GetInt(&list, "port");
    const CAceStr stamp(m_env.GetString(&list, "time"));
    const CacheEntry entry = ReadCacheEntry(host, port, stamp, nowSeconds);
    if (entry.kind == CacheEntry::Kind::BadHost)
        QLOG(LOG_ERROR, "CUserSvcThread::OnPreConnect", "캐시 정보 오류 : BAD SERVER HOST [%s]",
             EscapeForLog(host.Data(), static_cast<size_t>(host.Length())).c_str());
    const bool fresh = entry.kind == CacheEntry::Kind::Fresh;
    if (fresh)
    {
        m_strServer = entry.server;
        m_nPort = entry.port;
    }
    m_env.FreeList(&list);
    return fresh;
}

int CUserSvcThread::RequestServer(const CEString& now)
{
    CHTTPClient client;
    client.Reset();
    platform::HttpHandle session = platform::HttpOpenSession(kUserAgent);
    if (!session)
    {
        QLOG(LOG_ERROR, "CUserSvcThread::OnPreConnect", "접속 정보 요청 오류 : HTTP INIT FAIL");
        return 0;
    }
    client.SetSession(session);
    CEString url;
    {
        std::lock_guard<std::mutex> guard(m_configLock);
        url = m_strUrl;
    }
    // From here a stop cancels the request; one that came before never starts it.
    {
        std::lock_guard<std::mutex> guard(m_lookUpLock);
        if (m_bStop.load() != 0) return 0;
        m_hLookUpSession = session;
    }
    // The session is forgotten before the client closes it, however the request ends.
    struct Forget
    {
        CUserSvcThread& self;
        ~Forget()
        {
            std::lock_guard<std::mutex> guard(self.m_lookUpLock);
            self.m_hLookUpSession = nullptr;
        }
    };
    int invoked = 0;
    {
        const Forget forget{*this};
        invoked = client.Invoke(url.Data());
    }
    if (m_bStop.load() != 0) return 0;
    if (!invoked)
    {
        QLOG(LOG_ERROR, "CUserSvcThread::OnPreConnect", "접속 정보 요청 오류 : HTTP INVOKE FAIL");
        return 0;
    }

    const ConnInfoReply reply = ReadConnInfoReply(client.m_strBody);
    if (LogIsOpen())
        QLOG(LOG_TRACE, "CUserSvcThread::OnPreConnect", "접속 정보: %s",
             CompactForLog(client.m_strBody).Data());

    if (reply.kind == ConnInfoReply::Kind::Unread)
    {
        QLOG(LOG_ERROR, "CUserSvcThread::OnPreConnect", "접속 정보 오류 : Memory Alloc Fail!!!");
        return 0;
    }
    if (reply.kind == ConnInfoReply::Kind::NotConnInfo)
    {
        QLOG(LOG_ERROR, "CUserSvcThread::OnPreConnect", "접속 정보 오류");
        // Not a connection-information reply at all: the session ends after this attempt.
        Stop();
        return 0;
    }
    if (reply.kind == ConnInfoReply::Kind::Refused)
    {
        QLOG(LOG_ERROR, "CUserSvcThread::OnPreConnect", "접속 정보 오류 %d", static_cast<int>(reply.code));
        return 0;
    }
    if (reply.kind == ConnInfoReply::Kind::BadHost)
    {
        // Not an address nor a host name: nothing is connected to and nothing is cached; the
        // next attempt asks again.
        QLOG(LOG_ERROR, "CUserSvcThread::OnPreConnect", "접속 정보 오류 : BAD SERVER HOST [%s]",
             EscapeForLog(reply.server.Data(), static_cast<size_t>(reply.server.Length())).c_str());
        return 0;
    }
    m_strServer = reply.server;
    // A copy that found no memory is empty: the next attempt looks the server up again rather
    // than trying a server without a name.
    if (m_strServer.Length() != reply.server.Length())
    {
        QLOG(LOG_ERROR, "CUserSvcThread::OnPreConnect", "접속 정보 오류 : Memory Alloc Fail!!!");
        m_strServer.Clear();
        m_nPort = 0;
        return 0;
    }
    m_nPort = reply.port;

    const CEString portText(static_cast<int64_t>(m_nPort));
    m_env.SetValue(kSection, "host", m_strServer.IsEmpty() ? nullptr : m_strServer.Data());
    m_env.SetValue(kSection, "port", portText.Data());
    m_env.SetValue(kSection, "time", now.Data());
    return 1;
}
