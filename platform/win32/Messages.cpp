#include "platform/Messages.h"

#include "WinApi.h"

#include <mutex>

namespace platform
{
namespace
{
constexpr char kClassName[] = "OrvSockMessageWindow";

// Messages sent from other threads that reached a procedure on this thread, so that a pump can
// count them (the system handles them inside PeekMessage without telling).
thread_local int t_sentHandled = 0;

// The class procedure: the window's own procedure rides in its user data from WM_NCCREATE on
// and sees the application's messages; system messages get the default handling.
LRESULT CALLBACK ClassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE)
    {
        const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        ::SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    else if (message >= WM_USER)
    {
        const auto proc = reinterpret_cast<WindowProc>(::GetWindowLongPtrA(window, GWLP_USERDATA));
        if (proc)
        {
            if (::InSendMessage()) ++t_sentHandled;
            return proc(window, message, wParam, lParam);
        }
    }
    return ::DefWindowProcA(window, message, wParam, lParam);
}

HINSTANCE ThisModule()
{
    HMODULE module = nullptr;
    ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                             GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCSTR>(&ClassProc), &module);
    return module;
}

// Registered on first use; unregistered when the module goes away, so that a reloaded module
// registers its own procedure again.
class WindowClass
{
public:
    ~WindowClass()
    {
        if (m_registered) ::UnregisterClassA(kClassName, ThisModule());
    }

    bool Ensure()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_registered) return true;
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = &ClassProc;
        windowClass.hInstance = ThisModule();
        windowClass.lpszClassName = kClassName;
        m_registered = ::RegisterClassA(&windowClass) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
        return m_registered;
    }

private:
    std::mutex m_lock;
    bool m_registered = false;
};
WindowClass g_windowClass;

ThreadMessage FromMsg(const MSG& msg)
{
    ThreadMessage out;
    out.window = msg.hwnd;
    out.message = msg.message;
    out.wParam = msg.wParam;
    out.lParam = msg.lParam;
    out.time = msg.time;
    out.pointX = msg.pt.x;
    out.pointY = msg.pt.y;
    return out;
}

MSG ToMsg(const ThreadMessage& in)
{
    MSG msg{};
    msg.hwnd = static_cast<HWND>(in.window);
    msg.message = in.message;
    msg.wParam = in.wParam;
    msg.lParam = in.lParam;
    msg.time = in.time;
    msg.pt.x = in.pointX;
    msg.pt.y = in.pointY;
    return msg;
}
} // namespace

void PrepareMessageQueue()
{
    MSG msg;
    ::PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
}

bool PeekThreadMessage(ThreadMessage& out, bool remove)
{
    MSG msg;
    if (!::PeekMessageA(&msg, nullptr, 0, 0, remove ? PM_REMOVE : PM_NOREMOVE)) return false;
    out = FromMsg(msg);
    return true;
}

int GetThreadMessage(ThreadMessage& out)
{
    MSG msg;
    const BOOL result = ::GetMessageA(&msg, nullptr, 0, 0);
    if (result == -1) return -1;
    out = FromMsg(msg);
    return result ? 1 : 0;
}

intptr_t DispatchThreadMessage(const ThreadMessage& in, bool translate)
{
    const MSG msg = ToMsg(in);
    if (translate) ::TranslateMessage(&msg);
    return ::DispatchMessageA(&msg);
}

int DiscardPostedMessages(WindowHandle window, uint32_t message)
{
    MSG msg;
    int removed = 0;
    while (::PeekMessageA(&msg, static_cast<HWND>(window), message, message, PM_REMOVE))
        ++removed;
    return removed;
}

int PumpWaitingMessages(uint32_t timeoutMs)
{
    ::MsgWaitForMultipleObjectsEx(0, nullptr, timeoutMs, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    const int sentBefore = t_sentHandled;
    int posted = 0;
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
    {
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
        ++posted;
    }
    return posted + (t_sentHandled - sentBefore);
}

bool PostThreadMessageTo(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    return ::PostThreadMessageA(threadId, message, wParam, lParam) != 0;
}

bool PostQuitTo(uint32_t threadId)
{
    return PostThreadMessageTo(threadId, WM_QUIT, 0, 0);
}

WindowHandle CreateMessageWindow(WindowProc proc)
{
    if (!proc || !g_windowClass.Ensure()) return nullptr;
    return ::CreateWindowExA(0, kClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, ThisModule(),
                             reinterpret_cast<void*>(proc));
}

bool DestroyMessageWindow(WindowHandle window)
{
    return window && ::DestroyWindow(static_cast<HWND>(window)) != 0;
}

bool IsWindowAlive(WindowHandle window)
{
    return window && ::IsWindow(static_cast<HWND>(window)) != 0;
}

bool PostWindowMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    return window && ::PostMessageA(static_cast<HWND>(window), message, wParam, lParam) != 0;
}

size_t PostWindowMessages(WindowHandle window, uint32_t message, const PostParams* posts, size_t count)
{
    size_t posted = 0;
    while (posted < count && PostWindowMessage(window, message, posts[posted].wParam, posts[posted].lParam))
        ++posted;
    return posted;
}

intptr_t SendWindowMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (!window) return 0;
    return ::SendMessageA(static_cast<HWND>(window), message, wParam, lParam);
}

namespace
{
// The calling thread's one send in progress. The answer comes back as a callback on this
// thread, inside a later PeekMessage; an abandoned send's answer carries an old number and is
// dropped. After the thread has ended no callback of it runs.
struct PendingSend
{
    ULONG_PTR number = 0;
    bool done = false;
    LRESULT result = 0;
};
thread_local PendingSend t_send;
thread_local ULONG_PTR t_lastSendNumber = 0;

void CALLBACK SendAnswered(HWND, UINT, ULONG_PTR number, LRESULT result)
{
    if (number != t_send.number) return;
    t_send.done = true;
    t_send.result = result;
}
} // namespace

intptr_t SendWindowMessageUnlessStopped(WindowHandle window, uint32_t message, uintptr_t wParam,
                                        intptr_t lParam, const std::atomic<int32_t>& stop)
{
    const HWND hWnd = static_cast<HWND>(window);
    if (!hWnd || !::IsWindow(hWnd)) return 0;
    if (::GetWindowThreadProcessId(hWnd, nullptr) == ::GetCurrentThreadId())
        return ::SendMessageA(hWnd, message, wParam, lParam);
    t_send = PendingSend{++t_lastSendNumber, false, 0};
    if (!::SendMessageCallbackA(hWnd, message, wParam, lParam, &SendAnswered, t_send.number)) return 0;
    for (;;)
    {
        // Handles messages sent to this thread and delivers the answer's callback.
        MSG msg;
        ::PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
        if (t_send.done) return t_send.result;
        // A window destroyed, or a thread that ended, before it answered: no answer will come.
        if (stop.load() != 0 || !::IsWindow(hWnd))
        {
            t_send.number = 0;
            return 0;
        }
        ::MsgWaitForMultipleObjectsEx(0, nullptr, 5, QS_SENDMESSAGE, 0);
    }
}
} // namespace platform
