/* A Linux host of OrvSock in plain C: it prints the service's state and every message the
 * server sends (caller-id, SMS) on the terminal. It loads OrvSock.so by its path, receives the
 * notifications in a message window of the library (OrvCreateWindow, OrvPumpMessages), lets
 * the library look up its server, reads and removes each message, and stops the library before
 * unloading it.
 *
 *   orvsock-linux-host [--library PATH] [--seconds N] URL USER-ID KEY-FILE LINE...
 *
 * URL is the connection-information service, KEY-FILE holds the authentication key on its
 * first line, each LINE is registered for caller-id and SMS. The library is OrvSock.so beside
 * this program unless --library names another. Ctrl-C, or N seconds with --seconds, ends it. */

#define _POSIX_C_SOURCE 200809L /* readlink */

#include <dlfcn.h>
#include <iconv.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "OrvSock.h"

#define NOTIFY_MESSAGE 0x8001u /* the message number the library notifies us with */

static OrvSockInitFn pInit;
static OrvSockStartFn pStart;
static OrvSockStopFn pStop;
static OrvSockSetLineFn pSetLine;
static OrvSockMsgCntFn pMsgCnt;
static OrvSockMsgFn pMsg;
static OrvSockMsgRemoveFn pMsgRemove;
static OrvSockPortFn pPort;
static OvrSetAuthKeyFn pSetAuthKey;
static OrvCreateWindowFn pCreateWindow;
static OrvDestroyWindowFn pDestroyWindow;
static OrvPumpMessagesFn pPumpMessages;

static volatile sig_atomic_t g_stop;
static iconv_t g_cp949;

static void Show(const char* text)
{
    printf("%s\n", text);
    fflush(stdout);
}

/* One message from the server: its code and items, then it leaves the inbox. Items are CP949
 * text; the terminal wants UTF-8. */
static void ShowMessage(uintptr_t code, intptr_t handle)
{
    char text[2048];
    int count = pMsgCnt(handle), i;
    snprintf(text, sizeof text, "message 0x%06X:", (unsigned)code);
    for (i = 0; i < count; ++i)
    {
        const char* item = pMsg(handle, i);
        char utf8[1024];
        char* in = (char*)item;
        char* out = utf8;
        size_t inLeft = item ? strlen(item) : 0, outLeft = sizeof utf8 - 1;
        iconv(g_cp949, NULL, NULL, NULL, NULL);
        if (!item || iconv(g_cp949, &in, &inLeft, &out, &outLeft) == (size_t)-1)
            strcpy(utf8, "?");
        else
            *out = 0;
        if (strlen(text) + strlen(utf8) + 4 < sizeof text)
        {
            strcat(text, i ? " | " : " ");
            strcat(text, utf8);
        }
    }
    Show(text);
    pMsgRemove(handle); /* the item pointers are invalid from here on */
}

/* Runs on this thread, inside OrvPumpMessages (and inside OrvSockStop while it waits). */
static intptr_t WindowProc(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    char text[64];
    (void)window;
    if (message != NOTIFY_MESSAGE) return 0;
    switch (wParam)
    {
    case ORVSOCK_NOTIFY_STARTED:
        Show("started");
        return 0;
    case ORVSOCK_NOTIFY_NEED_SERVER: /* sent, not posted: the answer counts */
        Show("looking up the server");
        return 1;
    case ORVSOCK_NOTIFY_CONNECTED:
        snprintf(text, sizeof text, "connected (port %d)", (int)pPort());
        Show(text);
        return 0;
    case ORVSOCK_NOTIFY_LOGIN:
        Show(lParam ? "login sent" : "login NOT sent");
        return 0;
    case ORVSOCK_NOTIFY_DISCONNECTED:
        snprintf(text, sizeof text, "disconnected (failed attempts: %d)", (int)lParam);
        Show(text);
        return 0;
    case ORVSOCK_NOTIFY_ENDED:
        Show("ended");
        return 0;
    default:
        ShowMessage(wParam, lParam);
        return 0;
    }
}

/* dlsym answers an object pointer; its bytes are the function's address. */
static void Find(void* module, const char* name, void* function)
{
    void* symbol = dlsym(module, name);
    memcpy(function, &symbol, sizeof symbol);
}

static int FindFunctions(void* module)
{
    Find(module, "OrvSockInit", &pInit);
    Find(module, "OrvSockStart", &pStart);
    Find(module, "OrvSockStop", &pStop);
    Find(module, "OrvSockSetLine", &pSetLine);
    Find(module, "OrvSockMsgCnt", &pMsgCnt);
    Find(module, "OrvSockMsg", &pMsg);
    Find(module, "OrvSockMsgRemove", &pMsgRemove);
    Find(module, "OrvSockPort", &pPort);
    Find(module, "OvrSetAuthKey", &pSetAuthKey);
    Find(module, "OrvCreateWindow", &pCreateWindow);
    Find(module, "OrvDestroyWindow", &pDestroyWindow);
    Find(module, "OrvPumpMessages", &pPumpMessages);
    return pInit && pStart && pStop && pSetLine && pMsgCnt && pMsg && pMsgRemove && pPort && pSetAuthKey &&
           pCreateWindow && pDestroyWindow && pPumpMessages;
}

static void OnSignal(int signal)
{
    (void)signal;
    g_stop = 1;
}

int main(int argc, char** argv)
{
    char library[4096] = "";
    char key[512] = "";
    int seconds = 0;
    int arg = 1;
    int i;
    FILE* keyFile;
    void* module;
    void* window;
    time_t begin;

    for (; arg + 1 < argc && strncmp(argv[arg], "--", 2) == 0; arg += 2)
    {
        if (strcmp(argv[arg], "--library") == 0)
            snprintf(library, sizeof library, "%s", argv[arg + 1]);
        else if (strcmp(argv[arg], "--seconds") == 0)
            seconds = atoi(argv[arg + 1]);
        else
            break;
    }
    if (argc - arg < 4 || strncmp(argv[arg], "--", 2) == 0)
    {
        fprintf(stderr, "usage: %s [--library PATH] [--seconds N] URL USER-ID KEY-FILE LINE...\n", argv[0]);
        return 2;
    }
    keyFile = fopen(argv[arg + 2], "r");
    if (!keyFile || !fgets(key, sizeof key, keyFile))
    {
        fprintf(stderr, "cannot read the key file %s\n", argv[arg + 2]);
        return 2;
    }
    fclose(keyFile);
    key[strcspn(key, "\r\n")] = 0;

    /* Load by path: the library finds its log switch, limit file and AvrenApi.so in its own
     * folder. */
    if (!library[0])
    {
        ssize_t n = readlink("/proc/self/exe", library, sizeof library - 16);
        while (n > 0 && library[n - 1] != '/')
            --n;
        strcpy(library + (n > 0 ? n : 0), "OrvSock.so");
    }
    module = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!module)
    {
        fprintf(stderr, "cannot load %s: %s\n", library, dlerror());
        return 1;
    }
    if (!FindFunctions(module))
    {
        fprintf(stderr, "%s lacks functions\n", library);
        return 1;
    }
    g_cp949 = iconv_open("UTF-8", "CP949");
    window = pCreateWindow(WindowProc);
    if (g_cp949 == (iconv_t)-1 || !window)
    {
        fprintf(stderr, "cannot set up the window or the CP949 conversion\n");
        return 1;
    }
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);

    /* Set up, register the lines and the key, then start: notifications arrive in WindowProc
     * while this thread pumps the window's messages. */
    if (!pInit(0, strtoll(argv[arg + 1], NULL, 10), window, NOTIFY_MESSAGE))
    {
        fprintf(stderr, "OrvSockInit failed\n");
        return 1;
    }
    for (i = arg + 3; i < argc; ++i)
    {
        pSetLine('A', argv[i]);
        pSetLine('C', argv[i]);
        pSetLine('S', argv[i]);
    }
    pSetAuthKey(key);
    if (!pStart(argv[arg], 5))
    {
        Show("OrvSockStart refused: is another session of this user running?");
        g_stop = 1;
    }
    begin = time(NULL);
    while (!g_stop && (seconds <= 0 || time(NULL) - begin < seconds))
        pPumpMessages(200);

    pStop(); /* waits for the library's thread; nothing is posted to the window afterwards */
    pDestroyWindow(window);
    dlclose(module);
    iconv_close(g_cp949);
    Show("stopped");
    return 0;
}
