/* Built with -mrtd: every function declared here without a convention is stdcall, as in a host
 * built with /Gz. OrvSock.h's ORVSOCK_CALL keeps its calls cdecl. Frame pointers and no
 * optimisation: the deliberate wrong call in WrongConventionDrift must not take the test down. */
#include "StdcallCalls.h"

#include <stdio.h>

/* Copies the 32-bit x86 stack pointer into value. The volatile keeps the compiler from dropping a
   read or merging the two reads around a call. */
#define READ_SP(value) __asm__ __volatile__("movl %%esp, %0" : "=r"(value))

/* Runs call and counts a fault when the stack pointer is not where it was. */
#define BALANCED(what, call)                                                                                 \
    do                                                                                                       \
    {                                                                                                        \
        uintptr_t before_, after_;                                                                           \
        READ_SP(before_);                                                                                    \
        call;                                                                                                \
        READ_SP(after_);                                                                                     \
        if (before_ != after_)                                                                               \
        {                                                                                                    \
            printf("FAIL %s: the stack pointer moved by %d bytes\n", what, (int)(after_ - before_));         \
            ++faults;                                                                                        \
        }                                                                                                    \
    } while (0)

/* Adds to a local variable named faults, as BALANCED does, so both macros work only in a function
   that declares one. */
#define CHECK(condition)                                                                                     \
    do                                                                                                       \
    {                                                                                                        \
        if (!(condition))                                                                                    \
        {                                                                                                    \
            printf("FAIL line %d: %s\n", __LINE__, #condition);                                              \
            ++faults;                                                                                        \
        }                                                                                                    \
    } while (0)

/* The nine functions, from the table or from the prototypes. */
#define CALL(name) (api ? api->name : name)

/* A null api makes CALL use the prototypes, otherwise the table's pointers. The result is assigned
   inside the measured statement, so the call and the stack clean-up after it lie between the two
   reads. */
int __cdecl CallEveryExport(const OrvSockApi* api, void* window, uint32_t message, int64_t userId,
                            PumpFn pump, const int* started)
{
    int faults = 0;
    /* Neither start value is an expected answer, so the first check of each variable cannot pass
       unless the call has stored something. */
    int32_t result = -1;
    const char* item = "unset";
    /* The counter belongs to the caller and may already be above zero from an earlier session, so
       only its increase by one is checked. */
    int startedBefore = *started;

    BALANCED("OrvSockInit", result = CALL(OrvSockInit)(0x1234, userId, window, message));
    CHECK(result == 1);
    BALANCED("OrvSockSetLine", CALL(OrvSockSetLine)(ORVSOCK_LINE_REGISTER, "0212345678"));
    BALANCED("OrvSockSetLine", CALL(OrvSockSetLine)(ORVSOCK_LINE_CALLER_ID, "0212345678"));
    BALANCED("OvrSetAuthKey", CALL(OvrSetAuthKey)("key"));
    BALANCED("OrvSockStart", result = CALL(OrvSockStart)("http://127.0.0.1:9/", 1));
    CHECK(result == 1);
    /* The started notification reaches the window through its messages, so they have to be pumped
       before the counter is read. */
    pump(500);
    CHECK(*started == startedBefore + 1);
    BALANCED("OrvSockPort", result = CALL(OrvSockPort)());
    CHECK(result == 0);
    /* No message was received, so 12345 names none: the count is 0, the item is null and the
       removal has nothing to do. */
    BALANCED("OrvSockMsgCnt", result = CALL(OrvSockMsgCnt)(12345));
    CHECK(result == 0);
    BALANCED("OrvSockMsg", item = CALL(OrvSockMsg)(12345, 0));
    CHECK(item == NULL);
    BALANCED("OrvSockMsgRemove", CALL(OrvSockMsgRemove)(12345));
    BALANCED("OrvSockStop", result = CALL(OrvSockStop)());
    CHECK(result == 1);
    return faults;
}

/* Under stdcall the callee pops its arguments, here one of 4 bytes; under cdecl the caller does. */
typedef int32_t(__stdcall* WrongMsgCntFn)(intptr_t handle);

int __cdecl WrongConventionDrift(const OrvSockApi* api)
{
    uintptr_t before, after;
    /* The step through void (*)(void) keeps GCC from warning about a cast between incompatible
       function types. */
    WrongMsgCntFn wrong = (WrongMsgCntFn)(void (*)(void))api->OrvSockMsgCnt;
    READ_SP(before);
    (void)wrong(12345);
    /* The caller expects the argument to be popped already and the cdecl callee leaves it, so the
       stack pointer ends 4 bytes lower. The frame pointer lets the function still return properly. */
    READ_SP(after);
    /* The unsigned difference wraps and the cast makes it signed again: 4 bytes lower gives -4. */
    return (int)(after - before);
}
