#pragma once
// CUserSvcThread: the session. The poll client's thread with the notification service's
// protocol: it tells the host window about its life events, registers the lines and sends the
// key after each connection, pings when asked, files every received notification in the inbox
// and announces it, and finds the server before each connection attempt.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "EnvLibrary.h"
#include "MsgInbox.h"
#include "OrvSock.h"
#include "platform/Http.h"
#include "platform/Messages.h"
#include "socket/poll/PollClient.h"
#include "util/EString.h"

class CBMBody;
class CBMHead;

class CUserSvcThread : public CPollClient
{
public:
    // Commands the session sends.
    static constexpr uint32_t CMD_LOGIN = 0x13000001;
    static constexpr uint32_t CMD_AUTH = 0x13000101;
    static constexpr uint32_t CMD_PING = 0x10F00000;
    // Low 24 bits of a ping reply.
    static constexpr uint32_t PING_REPLY = 0xF00000;

    // Notifications to the host (wParam).
    static constexpr uintptr_t NOTIFY_STARTED = ORVSOCK_NOTIFY_STARTED;
    static constexpr uintptr_t NOTIFY_CONNECTED = ORVSOCK_NOTIFY_CONNECTED;
    static constexpr uintptr_t NOTIFY_LOGIN = ORVSOCK_NOTIFY_LOGIN;
    static constexpr uintptr_t NOTIFY_DISCONNECTED = ORVSOCK_NOTIFY_DISCONNECTED;
    static constexpr uintptr_t NOTIFY_NEED_SERVER = ORVSOCK_NOTIFY_NEED_SERVER;
    static constexpr uintptr_t NOTIFY_ENDED = ORVSOCK_NOTIFY_ENDED;

    CUserSvcThread(platform::WindowHandle hWnd, uint32_t nMsg);
    ~CUserSvcThread() override;

    // Host side (the exports).
    void AddLine(char kind, const char* line);
    void SetAuthKey(const char* key);
    void SetUrl(const char* url);
    // Clears the host window so that nothing more is posted; a post already under way finishes
    // before this returns.
    void DetachWindow();
    CMsgInbox& Inbox() { return m_listMsg; }

    // From any thread: also cancels a connection-information request under way.
    int Stop() override;
    int SendPing() override;
    int OnStart() override;
    int OnPreConnect() override;
    int OnConnect() override;
    int OnDisConnect() override;
    int OnReceive(CPollMessage* message) override;
    void OnExit() override;

    // At most this many items go in one login: the head carries the count in two hex digits.
    static constexpr int kMaxLoginItems = 255;

    int Login();
    int LoginAuth();

    // The clock of the connection-information cache, replaceable in tests: seconds since
    // 1970, 0 for the system clock. Defined in the tests' build of ConnInfo.cpp only (the
    // orv_seam_service objects): the module always reads the system clock.
    static std::atomic<int64_t (*)()> s_pfnNowSeconds;

    std::atomic<platform::WindowHandle> m_hWnd;
    std::atomic<uint32_t> m_nMsg;
    CEString m_strUrl;
    CEString m_strAuthKey;
    CMsgInbox m_listMsg;
    std::vector<std::string> m_listLine;
    std::vector<std::string> m_listCid;
    std::vector<std::string> m_listSms;

private:
    // A head as every message of the session has it.
    void FillHead(CBMHead& head, uint32_t command) const;
    // Posts to the host window when there is one and it is a window; true when posted. A post
    // that the window's queue could not take is dropped with a line. With later the post waits
    // for PostPending (or for the next post made at once), so that the notifications of the
    // messages of one receive reach the host together, in one go.
    bool Notify(uintptr_t wParam, intptr_t lParam, bool later = false) noexcept;
    // Posts what Notify kept for later, in order; the session thread calls it before anything
    // that may wait. An inbox entry whose post the queue did not take is removed, with a line.
    void PostPending() noexcept;
    // The connection-information steps after the host agreed to a look-up.
    int LookUpServer();
    bool ReadCache(int64_t nowSeconds);
    int RequestServer(const CEString& now);

    // The lists, the key and the URL are set by the host and read by the session thread.
    std::mutex m_configLock;
    // Held while a post reads the window and posts, and while DetachWindow clears it.
    std::mutex m_notifyLock;
    // The HTTP session of a look-up under way, which Stop cancels.
    std::mutex m_lookUpLock;
    platform::HttpHandle m_hLookUpSession = nullptr;
    CEnvLibrary m_env;
    bool m_bEnvTried = false;
    std::vector<platform::PostParams> m_pendingPosts; // the session thread's: posts kept for later
    bool m_bReceiveStarts = true; // the session thread's: the next message is a receive's first
};
