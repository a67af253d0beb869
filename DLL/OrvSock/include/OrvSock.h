/* OrvSock: caller-id and SMS notifications for a subscriber's lines, delivered to a window of
 * the host. Every function is cdecl with an undecorated name. Load the module by its path
 * (OrvSock.dll on Windows, OrvSock.so on Linux) and look the functions up by name. */
#ifndef ORVSOCK_H
#define ORVSOCK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* wParam of the state notifications posted with the host's message number. Any other wParam
 * is the low 24 bits of a received command, with the message's inbox handle in lParam. */
enum
{
    ORVSOCK_NOTIFY_STARTED = 0x10001,
    ORVSOCK_NOTIFY_CONNECTED = 0x10002,
    ORVSOCK_NOTIFY_LOGIN = 0x10003,        /* lParam 1 sent, 0 not sent */
    ORVSOCK_NOTIFY_DISCONNECTED = 0x10004, /* lParam: consecutive failed attempts */
    ORVSOCK_NOTIFY_NEED_SERVER = 0x10005,  /* sent, not posted: answer 1 to allow the look-up */
    ORVSOCK_NOTIFY_ENDED = 0x1FFFF
};

typedef int32_t (*OrvSockInitFn)(int32_t userCode, int64_t userId, void* window, uint32_t message);
typedef int32_t (*OrvSockStartFn)(const char* url, int32_t timeoutSeconds);
typedef int32_t (*OrvSockStopFn)(void);
typedef void (*OrvSockSetLineFn)(int kind, const char* line); /* kind 'A', 'C' or 'S' */
typedef int32_t (*OrvSockMsgCntFn)(intptr_t handle);
typedef const char* (*OrvSockMsgFn)(intptr_t handle, int32_t index);
typedef void (*OrvSockMsgRemoveFn)(intptr_t handle);
typedef int32_t (*OrvSockPortFn)(void);
typedef void (*OvrSetAuthKeyFn)(const char* key);

/* Linux only: message windows for hosts that have none of their own. A window belongs to the
 * thread that creates it; OrvPumpMessages waits up to timeoutMs for that thread's first
 * message, dispatches every waiting message and returns how many it dispatched. */
typedef intptr_t (*OrvWindowProc)(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam);
typedef void* (*OrvCreateWindowFn)(OrvWindowProc proc);
typedef int (*OrvDestroyWindowFn)(void* window);
typedef int (*OrvPumpMessagesFn)(uint32_t timeoutMs);

#ifdef __cplusplus
}
#endif

#endif
