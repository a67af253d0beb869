/* OrvSock: caller-id and SMS notifications for a subscriber's lines, delivered to a window of
 * the host.
 *
 * This header is the module's whole binary interface, for C (C89 and later) and C++ hosts.
 * Every function is cdecl (ORVSOCK_CALL) with an undecorated name, whatever the host's default
 * calling convention is. A host either links the import library (OrvSock.lib or
 * libOrvSock.dll.a on Windows, OrvSock.so on Linux) and calls the prototypes, or loads the
 * module by its full path and looks the functions up by name with the typedefs (OrvSockInitFn,
 * ...): ORVSOCK_LOADER at the end does that for it. docs/INTEGRATING.md, beside this header in
 * the package, tells the whole contract: threads, notifications, the inbox, unloading. */
#ifndef ORVSOCK_H
#define ORVSOCK_H

/* clang-format off */
/* OrvSock.dll is a 32-bit (x86) module: a 64-bit process cannot load it. */
#if defined(_WIN64)
#  error "OrvSock.dll is a 32-bit (x86) DLL: a 64-bit process cannot load it; build the host as a 32-bit (x86) program"
#endif
#include <stdint.h>

/* The module's version; the build checks it against the project's own. */
#define ORVSOCK_VERSION_MAJOR 1
#define ORVSOCK_VERSION_MINOR 0
#define ORVSOCK_VERSION_PATCH 0
#define ORVSOCK_VERSION_STRING "1.0.0"

/* ORVSOCK_CALL: the calling convention of every function and function type here.
 * ORVSOCK_API: imported by hosts, exported by the module itself (ORVSOCK_BUILDING). */
#if defined(_WIN32)
#  define ORVSOCK_CALL __cdecl
#  if defined(ORVSOCK_BUILDING)
#    define ORVSOCK_API __declspec(dllexport)
#  else
#    define ORVSOCK_API __declspec(dllimport)
#  endif
#else
#  define ORVSOCK_CALL
#  if defined(ORVSOCK_BUILDING) && defined(__GNUC__)
#    define ORVSOCK_API __attribute__((visibility("default")))
#  else
#    define ORVSOCK_API
#  endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* wParam of the state notifications posted with the host's message number. Any other wParam
 * is the low 24 bits of a received command, with the message's inbox handle in lParam. */
enum
{
    ORVSOCK_NOTIFY_STARTED      = 0x10001, /* the service thread runs */
    ORVSOCK_NOTIFY_CONNECTED    = 0x10002, /* connected to the server */
    ORVSOCK_NOTIFY_LOGIN        = 0x10003, /* lParam 1 sent, 0 not sent */
    ORVSOCK_NOTIFY_DISCONNECTED = 0x10004, /* lParam: consecutive failed attempts */
    ORVSOCK_NOTIFY_NEED_SERVER  = 0x10005, /* sent, not posted: answer 1 to allow the look-up */
    ORVSOCK_NOTIFY_ENDED        = 0x1FFFF  /* the service thread ended: nothing more comes */
};

/* The kind argument of OrvSockSetLine. */
enum
{
    ORVSOCK_LINE_REGISTER  = 'A', /* a line of the subscriber */
    ORVSOCK_LINE_CALLER_ID = 'C', /* caller-id notifications for a line */
    ORVSOCK_LINE_SMS       = 'S'  /* SMS notifications for a line */
};

/* The nine functions, once: X(return type, name, function type, parameter list). The
 * prototypes, the function types and the loader's table are all made from this list.
 *   OrvSockInit      1 when the session was set up for window and message, 0 otherwise
 *   OrvSockStart     1 when the service thread started, 0 otherwise
 *   OrvSockStop      ends the session and waits for its thread; always 1
 *   OrvSockSetLine   kind is one of ORVSOCK_LINE_*
 *   OrvSockMsgCnt    the item count of an inbox message (the lParam of its notification)
 *   OrvSockMsg       one item of that message (CP949 text), NULL when there is none; the
 *                    pointer holds until OrvSockMsgRemove of the same message
 *   OrvSockMsgRemove removes the message from the inbox
 *   OrvSockPort      the port of the current server connection, 0 when none
 *   OvrSetAuthKey    the authentication key sent after each login */
#define ORVSOCK_FUNCTIONS(X) \
    X(int32_t,     OrvSockInit,      OrvSockInitFn,      (int32_t userCode, int64_t userId, void* window, uint32_t message)) \
    X(int32_t,     OrvSockStart,     OrvSockStartFn,     (const char* url, int32_t timeoutSeconds)) \
    X(int32_t,     OrvSockStop,      OrvSockStopFn,      (void)) \
    X(void,        OrvSockSetLine,   OrvSockSetLineFn,   (int kind, const char* line)) \
    X(int32_t,     OrvSockMsgCnt,    OrvSockMsgCntFn,    (intptr_t handle)) \
    X(const char*, OrvSockMsg,       OrvSockMsgFn,       (intptr_t handle, int32_t index)) \
    X(void,        OrvSockMsgRemove, OrvSockMsgRemoveFn, (intptr_t handle)) \
    X(int32_t,     OrvSockPort,      OrvSockPortFn,      (void)) \
    X(void,        OvrSetAuthKey,    OvrSetAuthKeyFn,    (const char* key))

/* Linux only: message windows for hosts that have none of their own. A window belongs to the
 * thread that creates it; OrvPumpMessages waits up to timeoutMs for that thread's first
 * message, dispatches every waiting message and returns how many it dispatched;
 * OrvDestroyWindow answers 1 when it destroyed the window. The types exist on Windows too,
 * so that code naming them compiles there. */
typedef intptr_t (ORVSOCK_CALL* OrvWindowProc)(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam);
typedef void* (ORVSOCK_CALL* OrvCreateWindowFn)(OrvWindowProc proc);
typedef int (ORVSOCK_CALL* OrvDestroyWindowFn)(void* window);
typedef int (ORVSOCK_CALL* OrvPumpMessagesFn)(uint32_t timeoutMs);
#if defined(_WIN32)
#  define ORVSOCK_WINDOW_FUNCTIONS(X)
#else
#  define ORVSOCK_WINDOW_FUNCTIONS(X) \
    X(void*, OrvCreateWindow,  OrvCreateWindowFn,  (OrvWindowProc proc)) \
    X(int,   OrvDestroyWindow, OrvDestroyWindowFn, (void* window)) \
    X(int,   OrvPumpMessages,  OrvPumpMessagesFn,  (uint32_t timeoutMs))
#endif

#define ORVSOCK_PROTOTYPE_(ret, name, type, params) ORVSOCK_API ret ORVSOCK_CALL name params;
#define ORVSOCK_TYPEDEF_(ret, name, type, params) typedef ret (ORVSOCK_CALL* type) params;
ORVSOCK_FUNCTIONS(ORVSOCK_PROTOTYPE_)
ORVSOCK_FUNCTIONS(ORVSOCK_TYPEDEF_)
ORVSOCK_WINDOW_FUNCTIONS(ORVSOCK_PROTOTYPE_)

/* The functions of a module loaded by path: one member per function, of the same name. */
#define ORVSOCK_MEMBER_(ret, name, type, params) type name;
typedef struct OrvSockApi
{
    void* module; /* the loaded module: HMODULE on Windows, the dlopen handle on Linux */
    ORVSOCK_FUNCTIONS(ORVSOCK_MEMBER_)
    ORVSOCK_WINDOW_FUNCTIONS(ORVSOCK_MEMBER_)
} OrvSockApi;

#ifdef __cplusplus
}
#endif

/* With ORVSOCK_LOADER defined before this header, the including file gets
 *   int OrvSockLoad(OrvSockApi* api, const char* path): loads the module from path (give a
 *       full path: the module finds the files beside it by its own folder) and fills every
 *       member; 1 when all were found, else 0 with api all zero and nothing left loaded;
 *   void OrvSockUnload(OrvSockApi* api): unloads it (call OrvSockStop first).
 * Windows needs nothing else; on Linux link with -ldl where the C library lacks dlopen. */
#if defined(ORVSOCK_LOADER)
#include <string.h>
/* The loader's functions are inline, so that a file that includes the header without calling
 * them gets no unused-function warning: C89 has no inline, GCC, clang and MSVC spell it
 * __inline in every mode. C++ hosts get C++ casts (clean under -Wold-style-cast). */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#  define ORVSOCK_LOADER_FN_ static inline
#elif defined(__GNUC__) || defined(_MSC_VER)
#  define ORVSOCK_LOADER_FN_ static __inline
#else
#  define ORVSOCK_LOADER_FN_ static
#endif
#if defined(__cplusplus)
#  define ORVSOCK_STATIC_CAST_(type, value) static_cast<type>(value)
#  define ORVSOCK_FUNCTION_CAST_(type, value) reinterpret_cast<type>(value)
#else
#  define ORVSOCK_STATIC_CAST_(type, value) ((type)(value))
#  define ORVSOCK_FUNCTION_CAST_(type, value) ((type)(value))
#endif
#if defined(_WIN32)
#  include <windows.h>
#  define ORVSOCK_OPEN_(path) ORVSOCK_STATIC_CAST_(void*, LoadLibraryA(path))
#  define ORVSOCK_CLOSE_(module) FreeLibrary(ORVSOCK_STATIC_CAST_(HMODULE, module))
/* FARPROC becomes the member's type by way of the generic function pointer type. */
typedef void (*OrvSockAnyFn_)(void);
#  define ORVSOCK_FIND_(ret, name, type, params) \
    api->name = ORVSOCK_FUNCTION_CAST_(type, ORVSOCK_FUNCTION_CAST_(OrvSockAnyFn_, \
        GetProcAddress(ORVSOCK_STATIC_CAST_(HMODULE, api->module), #name))); \
    if (!api->name) found = 0;
#else
#  include <dlfcn.h>
#  define ORVSOCK_OPEN_(path) dlopen(path, RTLD_NOW | RTLD_LOCAL)
#  define ORVSOCK_CLOSE_(module) dlclose(module)
/* dlsym answers an object pointer: its bytes are copied into the function pointer. */
#  define ORVSOCK_FIND_(ret, name, type, params) \
    { \
        void* symbol = dlsym(api->module, #name); \
        memcpy(&api->name, &symbol, sizeof symbol); \
        if (!symbol) found = 0; \
    }
#endif

ORVSOCK_LOADER_FN_ void OrvSockUnload(OrvSockApi* api)
{
    if (api->module) ORVSOCK_CLOSE_(api->module);
    memset(api, 0, sizeof *api);
}

ORVSOCK_LOADER_FN_ int OrvSockLoad(OrvSockApi* api, const char* path)
{
    int found = 1;
    memset(api, 0, sizeof *api);
    api->module = ORVSOCK_OPEN_(path);
    if (!api->module) return 0;
    ORVSOCK_FUNCTIONS(ORVSOCK_FIND_)
    ORVSOCK_WINDOW_FUNCTIONS(ORVSOCK_FIND_)
    if (!found) OrvSockUnload(api);
    return found;
}
#endif

/* clang-format on */
#endif
