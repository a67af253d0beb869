/* A Windows host of OrvSock in plain C: a window with a list that shows the service's state and
 * every message the server sends (caller-id, SMS). It loads OrvSock.dll by its full path, lets
 * the library look up its server, reads and removes each message, and stops the library before
 * unloading it.
 *
 *   orvsock-win32-host [--library PATH] [--log FILE] [--seconds N] URL USER-ID KEY-FILE LINE...
 *
 * URL is the connection-information service, KEY-FILE holds the authentication key on its
 * first line, each LINE is registered for caller-id and SMS. The library is OrvSock.dll beside
 * this program unless --library names another. --log FILE also writes every line of the list
 * to FILE (UTF-8); --seconds N closes the window after N seconds. */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "OrvSock.h"

#define WM_ORVSOCK (WM_APP + 1) /* the message number the library notifies us with */
#define CLOSE_TIMER 1

static OrvSockInitFn pInit;
static OrvSockStartFn pStart;
static OrvSockStopFn pStop;
static OrvSockSetLineFn pSetLine;
static OrvSockMsgCntFn pMsgCnt;
static OrvSockMsgFn pMsg;
static OrvSockMsgRemoveFn pMsgRemove;
static OrvSockPortFn pPort;
static OvrSetAuthKeyFn pSetAuthKey;

static HWND g_list;
static FILE* g_log;

/* Adds one line to the list (and to the log file). */
static void Show(const wchar_t* text)
{
    SYSTEMTIME now;
    wchar_t line[1200];
    GetLocalTime(&now);
    _snwprintf(line, 1199, L"%02u:%02u:%02u  %ls", now.wHour, now.wMinute, now.wSecond, text);
    line[1199] = 0;
    SendMessageW(g_list, LB_SETTOPINDEX, (WPARAM)SendMessageW(g_list, LB_ADDSTRING, 0, (LPARAM)line), 0);
    if (g_log)
    {
        char utf8[3600];
        if (WideCharToMultiByte(CP_UTF8, 0, line, -1, utf8, sizeof utf8, NULL, NULL) > 0)
        {
            fprintf(g_log, "%s\n", utf8);
            fflush(g_log);
        }
    }
}

/* One message from the server: its code and items, then it leaves the inbox. Items are CP949
 * text (the Korean code page, 949). */
static void ShowMessage(WPARAM code, LPARAM handle)
{
    wchar_t text[1024], item[512];
    int count = pMsgCnt(handle), i;
    swprintf(text, 1024, L"message 0x%06X:", (unsigned)code);
    for (i = 0; i < count; ++i)
    {
        const char* bytes = pMsg(handle, i);
        if (!bytes || !MultiByteToWideChar(949, 0, bytes, -1, item, 512)) wcscpy(item, L"?");
        if (wcslen(text) + wcslen(item) + 4 < 1024)
        {
            wcscat(text, i ? L" | " : L" ");
            wcscat(text, item);
        }
    }
    Show(text);
    pMsgRemove(handle); /* the item pointers are invalid from here on */
}

static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    wchar_t text[64];
    switch (message)
    {
    case WM_CREATE:
        g_list = CreateWindowExW(WS_EX_CLIENTEDGE, L"LISTBOX", NULL,
                                 WS_CHILD | WS_VISIBLE | WS_VSCROLL | LBS_NOSEL | LBS_NOINTEGRALHEIGHT, 0, 0,
                                 0, 0, window, NULL, NULL, NULL);
        /* A font with Hangul, whatever the system's default is. */
        SendMessageW(g_list, WM_SETFONT,
                     (WPARAM)CreateFontW(-15, 0, 0, 0, FW_NORMAL, 0, 0, 0, HANGUL_CHARSET, 0, 0, 0, 0, NULL),
                     0);
        return 0;
    case WM_SIZE:
        MoveWindow(g_list, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
        return 0;
    case WM_TIMER:
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        pStop(); /* waits for the library's thread; nothing is posted to us afterwards */
        PostQuitMessage(0);
        return 0;
    case WM_ORVSOCK:
        switch (wParam)
        {
        case ORVSOCK_NOTIFY_STARTED:
            Show(L"started");
            return 0;
        case ORVSOCK_NOTIFY_NEED_SERVER: /* sent, not posted: the answer counts */
            Show(L"looking up the server");
            return 1;
        case ORVSOCK_NOTIFY_CONNECTED:
            swprintf(text, 64, L"connected (port %d)", (int)pPort());
            Show(text);
            return 0;
        case ORVSOCK_NOTIFY_LOGIN:
            Show(lParam ? L"login sent" : L"login NOT sent");
            return 0;
        case ORVSOCK_NOTIFY_DISCONNECTED:
            swprintf(text, 64, L"disconnected (failed attempts: %d)", (int)lParam);
            Show(text);
            return 0;
        case ORVSOCK_NOTIFY_ENDED:
            Show(L"ended");
            return 0;
        default:
            ShowMessage(wParam, lParam);
            return 0;
        }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

/* The library's functions, found by name through the header's function types. */
static int FindFunctions(HMODULE module)
{
    pInit = (OrvSockInitFn)(void (*)(void))GetProcAddress(module, "OrvSockInit");
    pStart = (OrvSockStartFn)(void (*)(void))GetProcAddress(module, "OrvSockStart");
    pStop = (OrvSockStopFn)(void (*)(void))GetProcAddress(module, "OrvSockStop");
    pSetLine = (OrvSockSetLineFn)(void (*)(void))GetProcAddress(module, "OrvSockSetLine");
    pMsgCnt = (OrvSockMsgCntFn)(void (*)(void))GetProcAddress(module, "OrvSockMsgCnt");
    pMsg = (OrvSockMsgFn)(void (*)(void))GetProcAddress(module, "OrvSockMsg");
    pMsgRemove = (OrvSockMsgRemoveFn)(void (*)(void))GetProcAddress(module, "OrvSockMsgRemove");
    pPort = (OrvSockPortFn)(void (*)(void))GetProcAddress(module, "OrvSockPort");
    pSetAuthKey = (OvrSetAuthKeyFn)(void (*)(void))GetProcAddress(module, "OvrSetAuthKey");
    return pInit && pStart && pStop && pSetLine && pMsgCnt && pMsg && pMsgRemove && pPort && pSetAuthKey;
}

/* Errors go to the log file when there is one (a test reads it), else to a message box. */
static int Fail(const char* what)
{
    if (g_log)
        fprintf(g_log, "error: %s\n", what);
    else
        MessageBoxA(NULL, what, "OrvSock sample", MB_OK | MB_ICONERROR);
    return 1;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show)
{
    char library[MAX_PATH] = "";
    char key[512] = "";
    int seconds = 0;
    int arg = 1;
    int i;
    FILE* keyFile;
    HMODULE module;
    HWND window;
    MSG msg;
    WNDCLASSW windowClass;
    (void)previous;
    (void)commandLine;

    for (; arg + 1 < __argc && strncmp(__argv[arg], "--", 2) == 0; arg += 2)
    {
        if (strcmp(__argv[arg], "--library") == 0)
            lstrcpynA(library, __argv[arg + 1], MAX_PATH);
        else if (strcmp(__argv[arg], "--log") == 0)
            g_log = fopen(__argv[arg + 1], "w");
        else if (strcmp(__argv[arg], "--seconds") == 0)
            seconds = atoi(__argv[arg + 1]);
        else
            return Fail("unknown option");
    }
    if (__argc - arg < 4)
        return Fail("usage: orvsock-win32-host [--library PATH] [--log FILE] [--seconds N] URL USER-ID "
                    "KEY-FILE LINE...");
    keyFile = fopen(__argv[arg + 2], "r");
    if (!keyFile || !fgets(key, sizeof key, keyFile)) return Fail("cannot read the key file");
    fclose(keyFile);
    key[strcspn(key, "\r\n")] = 0;

    /* Load by full path: the library finds its log switch, limit file and AvrenApi.dll in its
     * own folder, and no other OrvSock.dll on the search path is taken by mistake. */
    if (!library[0])
    {
        DWORD n = GetModuleFileNameA(NULL, library, MAX_PATH);
        while (n > 0 && library[n - 1] != '\\')
            --n;
        lstrcpynA(library + n, "OrvSock.dll", MAX_PATH - n);
    }
    module = LoadLibraryA(library);
    if (!module) return Fail("cannot load OrvSock.dll");
    if (!FindFunctions(module)) return Fail("OrvSock.dll lacks functions");

    memset(&windowClass, 0, sizeof windowClass);
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursor(NULL, IDC_ARROW);
    windowClass.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    windowClass.lpszClassName = L"OrvSockSample";
    RegisterClassW(&windowClass);
    window = CreateWindowExW(0, L"OrvSockSample", L"OrvSock sample host", WS_OVERLAPPEDWINDOW, 24, 24, 720,
                             200, NULL, NULL, instance, NULL);
    if (!window) return Fail("cannot create the window");
    ShowWindow(window, show);

    /* Set up, register the lines and the key, then start: notifications arrive in WindowProc. */
    if (!pInit(0, _atoi64(__argv[arg + 1]), window, WM_ORVSOCK)) return Fail("OrvSockInit failed");
    for (i = arg + 3; i < __argc; ++i)
    {
        pSetLine('A', __argv[i]);
        pSetLine('C', __argv[i]);
        pSetLine('S', __argv[i]);
    }
    pSetAuthKey(key);
    if (!pStart(__argv[arg], 5))
    {
        Show(L"OrvSockStart refused: is another session of this user running?");
        pStop();
    }
    if (seconds > 0) SetTimer(window, CLOSE_TIMER, seconds * 1000u, NULL);

    while (GetMessageW(&msg, NULL, 0, 0) > 0)
    {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    /* OrvSockStop ran in WM_DESTROY: only now may the library go. */
    FreeLibrary(module);
    Show(L"stopped");
    if (g_log) fclose(g_log);
    return 0;
}
