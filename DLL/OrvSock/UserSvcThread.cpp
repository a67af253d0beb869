#include "UserSvcThread.h"

#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <unordered_map>

#include "log/LogEntry.h"
#include "platform/Clock.h"
#include "protocol/BMBody.h"
#include "protocol/BMHead.h"
#include "socket/poll/PollMessage.h"

namespace
{
// 98 "=" characters framing the line registration in the log.
const std::string kRule(98, '=');

// Appends a text item: its bytes and the terminating zero, so L = length + 1. False when there
// was no memory for it: a message short of an item must not go out.
bool AppendText(CBMBody& body, const char* text)
{
    const size_t n = std::strlen(text) + 1;
    std::unique_ptr<CBMData> item(new (std::nothrow) CBMData());
    if (!item) return false;
    item->pData.reset(new (std::nothrow) char[n]);
    if (!item->pData) return false;
    item->nLength = static_cast<int32_t>(n);
    std::memcpy(item->pData.get(), text, n);
    if (!body.AddTail(item.get())) return false;
    item.release();
    body.m_nSize += CBMData::kLengthWidth + static_cast<int32_t>(n);
    return true;
}

// Calls found(entry) for each of the first n entries of list in slices, taking the lock for each
// slice only: the host only ever appends, so the entries below n stay as they are, and its
// calls wait for one slice at most.
template <class Found>
void ScanPrefix(std::mutex& lock, const std::vector<std::string>& list, size_t n, Found found)
{
    constexpr size_t kSlice = 512;
    for (size_t i = 0; i < n; i += kSlice)
    {
        std::lock_guard<std::mutex> guard(lock);
        const size_t end = i + kSlice < n ? i + kSlice : n;
        for (size_t j = i; j < end; ++j)
            found(list[j]);
    }
}
} // namespace

CUserSvcThread::CUserSvcThread(platform::WindowHandle hWnd, uint32_t nMsg) : m_hWnd(hWnd), m_nMsg(nMsg) {}

CUserSvcThread::~CUserSvcThread() = default;

void CUserSvcThread::AddLine(char kind, const char* line)
{
    if (!line) return;
    std::lock_guard<std::mutex> guard(m_configLock);
    std::string text = line;
    switch (kind)
    {
    case 'A':
        m_listLine.push_back(text);
        break;
    case 'C':
        m_listCid.push_back(text);
        break;
    case 'S':
        m_listSms.push_back(text);
        break;
    default:
        break;
    }
}

void CUserSvcThread::SetAuthKey(const char* key)
{
    std::lock_guard<std::mutex> guard(m_configLock);
    m_strAuthKey.Assign(key, 0);
}

void CUserSvcThread::SetUrl(const char* url)
{
    std::lock_guard<std::mutex> guard(m_configLock);
    m_strUrl.Assign(url, 0);
}

void CUserSvcThread::DetachWindow()
{
    std::lock_guard<std::mutex> guard(m_notifyLock);
    m_hWnd.store(nullptr);
    m_nMsg.store(0);
}

int CUserSvcThread::Stop()
{
    m_bStop = 1;
    {
        std::lock_guard<std::mutex> guard(m_lookUpLock);
        if (m_hLookUpSession) platform::HttpCancel(m_hLookUpSession);
    }
    return CPollClient::Stop();
}

bool CUserSvcThread::Notify(uintptr_t wParam, intptr_t lParam, bool later) noexcept
{
    if (later)
    {
        try
        {
            m_pendingPosts.push_back({wParam, lParam});
            return true;
        }
        catch (...)
        {
            // No memory to keep it for later: it goes now, behind those kept.
        }
    }
    PostPending();
    {
        std::lock_guard<std::mutex> guard(m_notifyLock);
        platform::WindowHandle hWnd = m_hWnd.load();
        if (!hWnd || !platform::IsWindowAlive(hWnd)) return false;
        if (platform::PostWindowMessage(hWnd, m_nMsg.load(), wParam, lParam)) return true;
        // A window that went meanwhile is no one to tell.
        if (!platform::IsWindowAlive(hWnd)) return false;
    }
    // The window is there and its queue took nothing (no memory for the entry).
    QLOG(LOG_ERROR, "CUserSvcThread::Notify", "MSG:%06X DROPPED: POST FAIL [%ld]",
         static_cast<unsigned>(wParam), static_cast<long>(lParam));
    return false;
}

void CUserSvcThread::PostPending() noexcept
{
    const size_t count = m_pendingPosts.size();
    if (count == 0) return;
    size_t posted = 0;
    bool alive = false;
    {
        std::lock_guard<std::mutex> guard(m_notifyLock);
        const platform::WindowHandle hWnd = m_hWnd.load();
        alive = hWnd && platform::IsWindowAlive(hWnd);
        if (alive)
        {
            posted = platform::PostWindowMessages(hWnd, m_nMsg.load(), m_pendingPosts.data(), count);
            // A window that went meanwhile is no one to tell.
            if (posted < count) alive = platform::IsWindowAlive(hWnd);
        }
    }
    // Those the window's queue did not take (no memory for them) are never announced: their
    // entries go. Without a window they stay for the session's end, as the host is gone.
    for (size_t i = posted; alive && i < count; ++i)
    {
        const platform::PostParams& post = m_pendingPosts[i];
        QLOG(LOG_ERROR, "CUserSvcThread::Notify", "MSG:%06X DROPPED: POST FAIL [%ld]",
             static_cast<unsigned>(post.wParam), static_cast<long>(post.lParam));
        if (post.lParam != 0) m_listMsg.Remove(static_cast<CMsgInbox::Handle>(post.lParam));
    }
    m_pendingPosts.clear();
}

void CUserSvcThread::FillHead(CBMHead& head, uint32_t command) const
{
    head.nType = 1;
    head.nCommand = command;
    head.nUserId = static_cast<uint64_t>(m_nUserId);
    head.nUserCode = m_nUserCode;
    head.nParam = 0;
}

int CUserSvcThread::OnStart()
{
    Notify(NOTIFY_STARTED, 0);
    return 1;
}

int CUserSvcThread::OnConnect()
{
    QLOG(LOG_TRACE, "CUserSvcThread::OnConnect", "접속 완료");
    m_bReceiveStarts = true;
    Notify(NOTIFY_CONNECTED, 0);
    return Login();
}

int CUserSvcThread::Login()
{
    CBMHead head;
    FillHead(head, CMD_LOGIN);
    CBMBody body;
    // Three items a line: more lines than fit in the head's item count would make head and
    // body disagree, so the first lines that fit go and the rest are left out. Those are
    // copied as the lists are now, so that the host's calls never wait for the login.
    const size_t maxLines = kMaxLoginItems / 3;
    // A login that cannot be built for want of memory goes as one that was not sent.
    bool built = true;
    try
    {
        std::vector<std::string> lines;
        size_t nLines, nCids, nSmss;
        {
            std::lock_guard<std::mutex> guard(m_configLock);
            nLines = m_listLine.size();
            nCids = m_listCid.size();
            nSmss = m_listSms.size();
            lines.assign(m_listLine.begin(), m_listLine.begin() + static_cast<std::ptrdiff_t>(
                                                                      nLines < maxLines ? nLines : maxLines));
        }
        // Only the lines that go need their flags: the caller-id and SMS lists are scanned once
        // against them, without a copy of either. The same text twice shares its flags.
        struct Flags
        {
            bool cid = false;
            bool sms = false;
        };
        std::unordered_map<std::string_view, Flags> flags;
        for (const std::string& line : lines)
            flags.emplace(line, Flags{});
        auto mark = [&](const std::vector<std::string>& list, size_t n, bool Flags::*flag)
        {
            ScanPrefix(m_configLock, list, n,
                       [&](const std::string& line)
                       {
                           auto found = flags.find(line);
                           if (found != flags.end()) found->second.*flag = true;
                       });
        };
        mark(m_listCid, nCids, &Flags::cid);
        mark(m_listSms, nSmss, &Flags::sms);
        if (m_bStop.load() != 0) return 0;
        const size_t sent = lines.size();
        QLOG(LOG_TRACE, "CUserSvcThread::Login", "회선 등록 정보");
        QLOG(LOG_TRACE, "CUserSvcThread::Login", "%s", kRule.c_str());
        for (size_t i = 0; i < sent && built; ++i)
        {
            if (m_bStop.load() != 0) return 0;
            const std::string& line = lines[i];
            const Flags& of = flags.at(line);
            const char* cid = of.cid ? "1" : "0";
            const char* sms = of.sms ? "1" : "0";
            built = AppendText(body, line.c_str()) && AppendText(body, cid) && AppendText(body, sms);
            QLOG(LOG_TRACE, "CUserSvcThread::Login", "  -> %14s CID:%s, SMS:%s",
                 EscapeForLog(line.c_str()).c_str(), cid, sms);
        }
        QLOG(LOG_TRACE, "CUserSvcThread::Login", "%s", kRule.c_str());
        if (sent < nLines)
            QLOG(LOG_ERROR, "CUserSvcThread::Login", "LOGIN LINES LEFT OUT: %d of %d (at most %d items)",
                 static_cast<int>(nLines - sent), static_cast<int>(nLines), kMaxLoginItems);
    }
    catch (const std::bad_alloc&)
    {
        built = false;
    }
    if (!built) QLOG(LOG_ERROR, "CUserSvcThread::Login", "Memory Alloc Fail!!!");
    // Once a stop has begun nothing more goes on the wire.
    if (m_bStop.load() != 0) return 0;
    if (built && CPollMessage::Send(&m_Socket, &head, &body))
    {
        QLOG(LOG_TRACE, "CUserSvcThread::Login", "사용자 인증 성공");
        Notify(NOTIFY_LOGIN, 1);
        return LoginAuth();
    }
    QLOG(LOG_ERROR, "CUserSvcThread::Login", "사용자 인증 실패");
    Notify(NOTIFY_LOGIN, 0);
    return 0;
}

int CUserSvcThread::LoginAuth()
{
    CEString key;
    int32_t length = 0;
    {
        std::lock_guard<std::mutex> guard(m_configLock);
        key = m_strAuthKey;
        length = m_strAuthKey.Length();
    }
    if (length < 1) return 1;
    // A copy that found no memory is empty: the login must not count as complete without its key.
    if (key.Length() != length)
    {
        QLOG(LOG_ERROR, "CUserSvcThread::LoginAuth", "Memory Alloc Fail!!!");
        return 0;
    }
    if (m_bStop.load() != 0) return 0;
    CBMHead head;
    FillHead(head, CMD_AUTH);
    CBMBody body;
    if (!AppendText(body, key.Data()))
    {
        QLOG(LOG_ERROR, "CUserSvcThread::LoginAuth", "Memory Alloc Fail!!!");
        return 0;
    }
    QLOG(LOG_TRACE, "CUserSvcThread::LoginAuth", "로그인 (인증키)");
    return CPollMessage::Send(&m_Socket, &head, &body);
}

int CUserSvcThread::SendPing()
{
    PostPending(); // a send may wait
    if (m_bStop.load() != 0) return 0;
    QLOG(LOG_TRACE, "CUserSvcThread::SendPing", "PING 전송");
    CBMHead head;
    FillHead(head, CMD_PING);
    return CPollMessage::Send(&m_Socket, &head, nullptr);
}

int CUserSvcThread::OnDisConnect()
{
    QLOG(LOG_TRACE, "CUserSvcThread::OnDisConnect", "접속 종료");
    // The host's Stop runs this on the host's thread after the window was cleared; the failure
    // count belongs to the poll thread and is read only when there is someone to tell.
    if (m_hWnd.load()) Notify(NOTIFY_DISCONNECTED, m_nConnectFailCnt);
    return 1;
}

int CUserSvcThread::OnReceive(CPollMessage* message)
{
    if (!message || !message->m_pHead) return 1;
    const uint32_t code = message->m_pHead->nCommand & 0xFFFFFF;
    if (code == PING_REPLY)
    {
        QLOG(LOG_TRACE, "CUserSvcThread::OnReceive", "PING 수신");
        return 1;
    }
    if (!m_hWnd.load()) return 1;

    // A message without items has no body worth keeping: it is announced with 0, also one whose
    // bytes held no item that fit. The inbox keeps a packed copy of the items, so the reader keeps
    // its body object for the next message. One whose items found no memory, here or in the
    // decoder, is not a message without items: it is dropped with a line, never announced.
    const CBMBody* body = message->m_pBody;
    const int32_t items = body ? body->GetCount() : 0;
    CMsgInbox::Handle handle = 0;
    if (items > 0) handle = m_listMsg.Append(*body, m_bReceiveStarts);
    if ((items > 0 && handle == 0) || (items == 0 && body && body->NoMemory()))
        QLOG(LOG_ERROR, "CUserSvcThread::OnReceive", "MSG:%06X DROPPED: %s (%d of %d items)", code,
             items > 0 ? "NO MEMORY FOR THE INBOX" : "NO MEMORY FOR THE ITEMS", static_cast<int>(items),
             static_cast<int>(message->m_pHead->nItemCount));
    else if (!Notify(code, static_cast<intptr_t>(handle), true) && handle != 0 && m_hWnd.load() &&
             platform::IsWindowAlive(m_hWnd.load()))
        m_listMsg.Remove(handle); // never announced: Notify has logged the drop
    // Once no whole message is left in hand, before this thread may wait, the notifications of
    // this receive go to the host, and the next message starts another receive.
    m_bReceiveStarts = !CPollMessage::WholeMessageBuffered(m_Socket);
    if (m_bReceiveStarts) PostPending();

    // Keep this thread's own queue drained, for at most a second (the clock is read only once
    // there is something to drain).
    uint32_t start = 0;
    for (bool first = true;; first = false)
    {
        platform::ThreadMessage msg;
        if (!platform::PeekThreadMessage(msg, false)) break;
        const uint32_t now = platform::TickCount();
        if (first)
            start = now;
        else if (now - start >= 1000)
            break;
        if (platform::GetThreadMessage(msg) <= 0) break;
        platform::DispatchThreadMessage(msg, false);
    }
    return 1;
}

void CUserSvcThread::OnExit()
{
    PostPending();
    // The host may still be reading an item it was given: the bytes stay until the session is
    // deleted, on the host's thread, by OrvSockStop.
    m_listMsg.RetireAll();
    Notify(NOTIFY_ENDED, 0);
}
