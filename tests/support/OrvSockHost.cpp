/*
 * Runs a private copy of the module for one test. The constructor copies the files, sets the
 * environment, loads the library, looks up its exports and makes a window; it stops at the first
 * failure and leaves the reason in m_error. Messages reach the static WindowProc, which finds the
 * host in a global map and passes them to Handle, where a notification becomes a record. Tests
 * pump on the thread that made the windows and then read copies of the list. One lock guards the
 * map and another the list, and neither is held while the module is called.
 */
#include "OrvSockHost.h"

#include <cstdio>
#include <cstdlib>
#include <list>

#include "platform/Clock.h"
#include "platform/Messages.h"
#include "platform/Module.h"

namespace
{
std::mutex g_windowsLock;
// A window procedure gets only the window, so this map leads from it back to the host that made
// it.
std::map<void*, OrvSockHost*> g_windows;

// Handle treats a code outside this set as a message arrival and passes its lParam to the message
// exports, so a new state code has to be added here.
bool IsStateCode(uintptr_t wParam)
{
    return (wParam >= ORVSOCK_NOTIFY_STARTED && wParam <= ORVSOCK_NOTIFY_NEED_SERVER) ||
           wParam == ORVSOCK_NOTIFY_ENDED;
}

// The cast checks nothing: F must match the real signature of the export.
template <typename F> F Find(const platform::Library& library, const char* name)
{
    return reinterpret_cast<F>(library.Find(name));
}
} // namespace

std::string BuiltModulePath(const char* base)
{
    // Joined with forward slashes first, then turned as a whole, so a build folder given as
    // C:/out/bin becomes C:\out\bin where the separator is a backslash.
    std::string path = std::string(ORV_TEST_BIN_DIR) + "/" + platform::LibraryFileName(base);
    if (platform::PathSeparator() == '\\')
        for (char& c : path)
            if (c == '/') c = '\\';
    return path;
}

OrvSockHost::OrvSockHost(const std::string& name,
                         const std::vector<std::pair<std::string, std::string>>& files)
    : m_folder(name)
{
    for (const char* base : {"OrvSock", "AvrenApi"})
        if (!CopyFileBytes(BuiltModulePath(base), m_folder.File(platform::LibraryFileName(base))))
        {
            m_error = std::string("cannot copy ") + BuiltModulePath(base);
            return;
        }
    for (const auto& [file, content] : files)
        if (!WriteFileBytes(m_folder.File(file), content))
        {
            m_error = "cannot write " + m_folder.File(file);
            return;
        }
    // The environment library keeps its cache in this folder, not in the user's own store.
    // putenv keeps the text itself, so every text given to it stays alive.
    static std::list<std::string> s_assignments;
    // A list keeps its elements in place as it grows, so pointers handed to putenv earlier stay
    // valid. The variable is set before the load so that the module finds it from the start.
    s_assignments.push_back("AVRENAPI_HOME=" + m_folder.Path());
    putenv(s_assignments.back().data());
    if (!m_library.Load(m_folder.File(platform::LibraryFileName("OrvSock"))))
    {
        m_error = m_library.Error();
        return;
    }
    Init = Find<OrvSockInitFn>(m_library, "OrvSockInit");
    Start = Find<OrvSockStartFn>(m_library, "OrvSockStart");
    Stop = Find<OrvSockStopFn>(m_library, "OrvSockStop");
    SetLine = Find<OrvSockSetLineFn>(m_library, "OrvSockSetLine");
    MsgCnt = Find<OrvSockMsgCntFn>(m_library, "OrvSockMsgCnt");
    Msg = Find<OrvSockMsgFn>(m_library, "OrvSockMsg");
    MsgRemove = Find<OrvSockMsgRemoveFn>(m_library, "OrvSockMsgRemove");
    Port = Find<OrvSockPortFn>(m_library, "OrvSockPort");
    SetAuthKey = Find<OvrSetAuthKeyFn>(m_library, "OvrSetAuthKey");
    // Linux hosts take their windows from the module; on Windows the system has them.
    m_createWindow = Find<OrvCreateWindowFn>(m_library, "OrvCreateWindow");
    m_destroyWindow = Find<OrvDestroyWindowFn>(m_library, "OrvDestroyWindow");
    m_pumpMessages = Find<OrvPumpMessagesFn>(m_library, "OrvPumpMessages");
    // The three window exports are not checked here, because a null one selects the platform's own
    // function instead.
    if (!Init || !Start || !Stop || !SetLine || !MsgCnt || !Msg || !MsgRemove || !Port || !SetAuthKey)
    {
        m_error = "the module lacks some of the nine functions";
        return;
    }
    // Has to follow the look-ups, since CreateWindow chooses its way by m_createWindow.
    m_window = CreateWindow();
    if (!m_window)
    {
        m_error = "cannot create the host window";
        return;
    }
    // Set last, so the destructor calls Stop only when the exports were found and the window
    // exists.
    m_loaded = true;
}

OrvSockHost::~OrvSockHost()
{
    // Stop runs while the windows still exist, so whatever it sends can still be delivered.
    if (m_loaded) Stop();
    // Walks a copy, because DestroyWindow erases from m_windows.
    for (void* window : std::vector<void*>(m_windows))
        DestroyWindow(window);
    // The module stays loaded: a module copy may still be referenced by threads it started.
}

void* OrvSockHost::CreateWindow()
{
    void* window = m_createWindow ? m_createWindow(&WindowProc) : platform::CreateMessageWindow(&WindowProc);
    if (window)
    {
        // The window is registered once it exists; messages sent during its creation find no host
        // and are answered with 0.
        std::lock_guard<std::mutex> guard(g_windowsLock);
        g_windows[window] = this;
        m_windows.push_back(window);
    }
    return window;
}

bool OrvSockHost::DestroyWindow(void* window)
{
    {
        // Unregistered before it is destroyed, so messages sent during destruction no longer reach
        // the host.
        std::lock_guard<std::mutex> guard(g_windowsLock);
        g_windows.erase(window);
    }
    std::erase(m_windows, window);
    return m_destroyWindow ? m_destroyWindow(window) == 1 : platform::DestroyMessageWindow(window);
}

void OrvSockHost::Pump(uint32_t ms)
{
    const uint32_t start = platform::TickCount();
    for (;;)
    {
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
        // 32 ms.
        const uint32_t elapsed = platform::TickCount() - start;
        if (elapsed >= ms) return;
        const uint32_t left = ms - elapsed;
        // Slices of at most 20 ms: Pump(50) asks for 20, 20 and 10 when each slice takes its full
        // time. Pump(0) returns without dispatching.
        const uint32_t slice = left < 20 ? left : 20;
        if (m_pumpMessages)
            m_pumpMessages(slice);
        else
            platform::PumpWaitingMessages(slice);
    }
}

bool OrvSockHost::PumpUntil(const std::function<bool()>& condition, uint32_t timeoutMs)
{
    const uint32_t start = platform::TickCount();
    while (!condition())
    {
        // A last look after the time ran out, so a condition met during the final pump still
        // counts.
        if (platform::TickCount() - start >= timeoutMs) return condition();
        Pump(10);
    }
    return true;
}

std::vector<HostNotification> OrvSockHost::Notifications() const
{
    // Returns a copy made under the lock, so callers can walk it while more notifications arrive.
    std::lock_guard<std::mutex> guard(m_lock);
    return m_notifications;
}

std::vector<uintptr_t> OrvSockHost::Codes() const
{
    std::vector<uintptr_t> codes;
    for (const HostNotification& n : Notifications())
        codes.push_back(n.wParam);
    return codes;
}

size_t OrvSockHost::CountOf(uintptr_t wParam) const
{
    size_t count = 0;
    for (const HostNotification& n : Notifications())
        count += n.wParam == wParam;
    return count;
}

void OrvSockHost::ClearNotifications()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_notifications.clear();
}

intptr_t OrvSockHost::WindowProc(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    OrvSockHost* host = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_windowsLock);
        auto found = g_windows.find(window);
        if (found != g_windows.end()) host = found->second;
    }
    return host ? host->Handle(message, wParam, lParam) : 0;
}

intptr_t OrvSockHost::Handle(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (message != kMessage) return 0;
    HostNotification n;
    n.wParam = wParam;
    n.lParam = lParam;
    if (wParam == ORVSOCK_NOTIFY_NEED_SERVER)
        ++needServerCount;
    else if (!IsStateCode(wParam) && readAndRemove.load())
    {
        // Here lParam selects what the message exports work on. The texts are copied into n before
        // MsgRemove drops them in the module.
        n.itemCount = MsgCnt(lParam);
        for (int32_t i = 0; i < n.itemCount; ++i)
        {
            const char* item = Msg(lParam, i);
            n.items.push_back(item ? item : "<null>");
        }
        MsgRemove(lParam);
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Stored only after the items were read, so a test that sees the notification sees its
        // items too.
        m_notifications.push_back(n);
    }
    return wParam == ORVSOCK_NOTIFY_NEED_SERVER ? needServerAnswer.load() : 0;
}
