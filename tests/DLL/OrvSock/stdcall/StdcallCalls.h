/* The part of the stdcall host that is built with -mrtd (StdcallCalls.c), called from the
 * part built as usual; their interface states its convention, so it holds either way. */
#ifndef STDCALL_CALLS_H
#define STDCALL_CALLS_H

#include "OrvSock.h"

typedef void(__cdecl* PumpFn)(uint32_t ms);

/* One whole session through api's function types, or through the import library's prototypes
 * when api is NULL: init, lines, key, start, the answers without a server, stop. Checks every
 * return value and that the stack pointer is unchanged after each call; the number of faults.
 * started: how many NOTIFY_STARTED the window has seen so far. */
int __cdecl CallEveryExport(const OrvSockApi* api, void* window, uint32_t message, int64_t userId,
                            PumpFn pump, const int* started);

/* How far a call through a stdcall type of the cdecl OrvSockMsgCnt moves the stack pointer:
 * the fault that ORVSOCK_CALL prevents, made on purpose to show the check sees it. */
int __cdecl WrongConventionDrift(const OrvSockApi* api);

#endif
