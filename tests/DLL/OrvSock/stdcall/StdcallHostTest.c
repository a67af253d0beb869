/* A host whose default calling convention is stdcall calls every export, through the import
 * library's prototypes and through the loader's function types (StdcallCalls.c, built with
 * -mrtd); this part owns the window, the message pump and the loading. */
#define ORVSOCK_LOADER
#include "OrvSock.h"

#include <stdio.h>
#include <string.h>

#include "StdcallCalls.h"

#define HOST_MESSAGE (WM_USER + 0x51)

static int started = 0;

static LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == HOST_MESSAGE)
    {
        if (wParam == ORVSOCK_NOTIFY_STARTED) ++started;
        return 0; /* NOTIFY_NEED_SERVER answered 0: no look-up, the session waits */
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

static void __cdecl Pump(uint32_t ms)
{
    DWORD end = GetTickCount() + ms;
    MSG msg;
    while ((LONG)(end - GetTickCount()) > 0)
    {
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
        Sleep(10);
    }
}

int main(int argc, char** argv)
{
    OrvSockApi api;
    WNDCLASSA windowClass;
    HWND window;
    int faults = 0, drift;
    /* A user of this process alone: the module claims each user once across processes. */
    int64_t userId = 7100000000LL + (int64_t)GetCurrentProcessId();
    if (argc != 2)
    {
        printf("usage: %s <OrvSock.dll>\n", argv[0]);
        return 2;
    }

    memset(&windowClass, 0, sizeof windowClass);
    windowClass.lpfnWndProc = HostProc;
    windowClass.hInstance = GetModuleHandleA(NULL);
    windowClass.lpszClassName = "OrvSockStdcallHost";
    RegisterClassA(&windowClass);
    window = CreateWindowExA(0, windowClass.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL,
                             windowClass.hInstance, NULL);
    if (!window)
    {
        printf("FAIL: no window\n");
        return 1;
    }

    printf("--- through the prototypes\n");
    faults += CallEveryExport(NULL, window, HOST_MESSAGE, userId, Pump, &started);

    if (!OrvSockLoad(&api, argv[1]))
    {
        printf("FAIL: OrvSockLoad(%s)\n", argv[1]);
        return 1;
    }
    printf("--- through the function types\n");
    faults += CallEveryExport(&api, window, HOST_MESSAGE, userId, Pump, &started);

    drift = WrongConventionDrift(&api);
    if (drift != 4 && drift != -4)
    {
        printf("FAIL: a stdcall call of the cdecl OrvSockMsgCnt moved the stack pointer by %d, not by its 4 "
               "bytes of arguments\n",
               drift);
        ++faults;
    }
    OrvSockUnload(&api);
    DestroyWindow(window);
    printf("%s\n", faults ? "FAILED" : "OK");
    return faults ? 1 : 0;
}
