/* A Windows host that links a package's import library and calls the system's functions alone:
 * no C runtime and no Windows SDK header, so that one source builds with MinGW (main, from the
 * C runtime's start-up) and with an MSVC-style compiler and linker without any library of
 * theirs (NO_CRT: HostEntry is the entry point). It starts a session for the environment's
 * ORV_URL, ORV_USER and ORV_LINE, answers NEED_SERVER with 1, prints each state notification
 * and the first server message with its items, then stops and prints "stopped". Exit status 0
 * once a message came, 1 after 60 s without one. */
#include "OrvSock.h"

/* The few Win32 declarations used here, as the system's DLLs export them. */
#define WINAPI __stdcall
#define IMPORT __declspec(dllimport)
typedef void* HANDLE;
typedef void* HWND;
typedef unsigned int UINT;
typedef unsigned long DWORD;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef LRESULT(WINAPI* WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef struct
{
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HANDLE hInstance;
    HANDLE hIcon;
    HANDLE hCursor;
    HANDLE hbrBackground;
    const char* lpszMenuName;
    const char* lpszClassName;
} WNDCLASSA;
typedef struct
{
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    long x, y;
    DWORD reserved; /* room for the newer MSG's private member */
} MSG;
IMPORT HANDLE WINAPI GetStdHandle(DWORD which);
IMPORT int WINAPI WriteFile(HANDLE file, const void* bytes, DWORD count, DWORD* written, void* overlapped);
IMPORT void WINAPI ExitProcess(UINT code);
IMPORT DWORD WINAPI GetEnvironmentVariableA(const char* name, char* value, DWORD size);
IMPORT HANDLE WINAPI GetModuleHandleA(const char* name);
IMPORT unsigned short WINAPI RegisterClassA(const WNDCLASSA* windowClass);
IMPORT HWND WINAPI CreateWindowExA(DWORD exStyle, const char* className, const char* title, DWORD style,
                                   int x, int y, int width, int height, HWND parent, HANDLE menu,
                                   HANDLE instance, void* param);
IMPORT LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
IMPORT int WINAPI GetMessageA(MSG* msg, HWND window, UINT first, UINT last);
IMPORT LRESULT WINAPI DispatchMessageA(const MSG* msg);
IMPORT void WINAPI PostQuitMessage(int code);
IMPORT uintptr_t WINAPI SetTimer(HWND window, uintptr_t id, UINT ms, void* proc);
IMPORT int WINAPI DestroyWindow(HWND window);
#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define HWND_MESSAGE ((HWND)(intptr_t)-3)
#define WM_TIMER 0x0113
#define WM_APP 0x8000
#define NOTIFY (WM_APP + 1)

static int g_gotMessage;

static void Write(const char* text)
{
    DWORD length = 0, written;
    while (text[length])
        ++length;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, length, &written, 0);
}

/* value as 0x and at least digits hex digits */
static void WriteHex(uint32_t value, int digits)
{
    char text[11];
    int at = 10, shown = 0;
    text[10] = 0;
    while (value || shown < digits)
    {
        text[--at] = "0123456789ABCDEF"[value & 15];
        value >>= 4;
        ++shown;
    }
    text[--at] = 'x';
    text[--at] = '0';
    Write(text + at);
}

static LRESULT WINAPI WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_TIMER)
    {
        Write("no message in time\n");
        PostQuitMessage(1);
        return 0;
    }
    if (message != NOTIFY) return DefWindowProcA(window, message, wParam, lParam);
    if (wParam >= ORVSOCK_NOTIFY_STARTED && wParam <= ORVSOCK_NOTIFY_ENDED)
    {
        Write("state ");
        WriteHex((uint32_t)wParam, 5);
        Write(lParam ? " 1\n" : " 0\n");
        return wParam == ORVSOCK_NOTIFY_NEED_SERVER ? 1 : 0;
    }
    if (!g_gotMessage)
    {
        int32_t i, count = OrvSockMsgCnt(lParam);
        Write("message ");
        WriteHex((uint32_t)wParam, 6);
        Write(":");
        for (i = 0; i < count; ++i)
        {
            const char* item = OrvSockMsg(lParam, i);
            Write(i ? " | " : " ");
            Write(item ? item : "(none)");
        }
        Write("\n");
        g_gotMessage = 1;
        PostQuitMessage(0);
    }
    OrvSockMsgRemove(lParam);
    return 0;
}

static int Run(void)
{
    char url[512], user[32], line[64];
    uint32_t userId = 0;
    const char* digit;
    WNDCLASSA windowClass;
    HWND window;
    MSG msg;
    if (!GetEnvironmentVariableA("ORV_URL", url, sizeof url) ||
        !GetEnvironmentVariableA("ORV_USER", user, sizeof user) ||
        !GetEnvironmentVariableA("ORV_LINE", line, sizeof line))
    {
        Write("set ORV_URL, ORV_USER and ORV_LINE\n");
        return 2;
    }
    /* A 32-bit number is enough here, and needs no 64-bit arithmetic from a runtime. */
    for (digit = user; *digit >= '0' && *digit <= '9'; ++digit)
        userId = userId * 10 + (uint32_t)(*digit - '0');

    windowClass.style = 0;
    windowClass.lpfnWndProc = WindowProc;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = GetModuleHandleA(0);
    windowClass.hIcon = 0;
    windowClass.hCursor = 0;
    windowClass.hbrBackground = 0;
    windowClass.lpszMenuName = 0;
    windowClass.lpszClassName = "OrvSockNotifyHost";
    if (!RegisterClassA(&windowClass)) return 2;
    window =
        CreateWindowExA(0, "OrvSockNotifyHost", "", 0, 0, 0, 0, 0, HWND_MESSAGE, 0, windowClass.hInstance, 0);
    if (!window) return 2;

    if (!OrvSockInit(1, (int64_t)userId, window, NOTIFY)) return 2;
    OrvSockSetLine(ORVSOCK_LINE_REGISTER, line);
    OrvSockSetLine(ORVSOCK_LINE_CALLER_ID, line);
    OrvSockSetLine(ORVSOCK_LINE_SMS, line);
    if (!OrvSockStart(url, 5))
    {
        Write("OrvSockStart failed\n");
        return 2;
    }
    SetTimer(window, 1, 60000, 0);
    while (GetMessageA(&msg, 0, 0, 0) > 0)
        DispatchMessageA(&msg);
    OrvSockStop();
    DestroyWindow(window);
    Write("stopped\n");
    return g_gotMessage ? 0 : 1;
}

#if defined(NO_CRT)
void __cdecl HostEntry(void)
{
    ExitProcess((UINT)Run());
}
#else
int main(void)
{
    return Run();
}
#endif
