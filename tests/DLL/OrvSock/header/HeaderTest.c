/* The public header as a C or C++ host of any standard includes it: the prototypes and the
 * function types agree, the version macros agree with each other, and the loader finds every
 * function of the built module, whose calls without a session answer as documented. The same
 * source is built as C89, C99, C11 and C++98 (HeaderTest.cpp). */
#define ORVSOCK_LOADER
#include "OrvSock.h"

#include <stdio.h>
#include <string.h>

static int failures = 0;

#define CHECK(condition)                                                                                     \
    do                                                                                                       \
    {                                                                                                        \
        if (!(condition))                                                                                    \
        {                                                                                                    \
            printf("FAIL %s:%d: %s\n", __FILE__, __LINE__, #condition);                                      \
            ++failures;                                                                                      \
        }                                                                                                    \
    } while (0)

/* A prototype and its function type of another convention or signature meet as a pointer-type
 * mismatch, an error under -Werror; sizeof keeps the function itself unreferenced. */
#define SAME_TYPE_(ret, name, type, params) (void)sizeof(0 ? (type)0 : name);

#define MEMBER_FOUND_(ret, name, type, params) CHECK(api.name != NULL);
#define MEMBER_ZERO_(ret, name, type, params) CHECK(api.name == NULL);

int main(int argc, char** argv)
{
    OrvSockApi api;
    char version[32];

    ORVSOCK_FUNCTIONS(SAME_TYPE_)
    ORVSOCK_WINDOW_FUNCTIONS(SAME_TYPE_)

    sprintf(version, "%d.%d.%d", ORVSOCK_VERSION_MAJOR, ORVSOCK_VERSION_MINOR, ORVSOCK_VERSION_PATCH);
    CHECK(strcmp(version, ORVSOCK_VERSION_STRING) == 0);
    CHECK(ORVSOCK_NOTIFY_STARTED < ORVSOCK_NOTIFY_CONNECTED &&
          ORVSOCK_NOTIFY_NEED_SERVER < ORVSOCK_NOTIFY_ENDED);

    if (argc != 3)
    {
        printf("usage: %s <built module> <missing file>\n", argv[0]);
        return 2;
    }

    CHECK(OrvSockLoad(&api, argv[2]) == 0);
    CHECK(api.module == NULL);
    ORVSOCK_FUNCTIONS(MEMBER_ZERO_)

    CHECK(OrvSockLoad(&api, argv[1]) == 1);
    if (api.module)
    {
        ORVSOCK_FUNCTIONS(MEMBER_FOUND_)
        ORVSOCK_WINDOW_FUNCTIONS(MEMBER_FOUND_)
        /* Without OrvSockInit there is no session: every call answers "none". */
        CHECK(api.OrvSockPort() == 0);
        CHECK(api.OrvSockMsgCnt(0) == 0);
        CHECK(api.OrvSockMsg(0, 0) == NULL);
        api.OrvSockMsgRemove(0);
        CHECK(api.OrvSockStart("http://127.0.0.1:9/", 1) == 0);
        CHECK(api.OrvSockStop() == 1);
        OrvSockUnload(&api);
        CHECK(api.module == NULL);
        ORVSOCK_FUNCTIONS(MEMBER_ZERO_)
    }

    printf("%s\n", failures ? "FAILED" : "OK");
    return failures ? 1 : 0;
}
