/* The smallest host linked against a package's import library (Windows: libOrvSock.dll.a or
 * OrvSock.lib; Linux: OrvSock.so through OrvSock::OrvSock), calling the prototypes of
 * OrvSock.h directly. Without OrvSockInit there is no session, and every call says so. */
#include "OrvSock.h"

#include <stdio.h>
#include <string.h>

int main(void)
{
    int failures = 0;
    if (OrvSockPort() != 0) ++failures;
    if (OrvSockMsgCnt(0) != 0) ++failures;
    if (OrvSockMsg(0, 0) != NULL) ++failures;
    OrvSockMsgRemove(0);
    if (OrvSockStart("http://127.0.0.1:9/", 1) != 0) ++failures;
    if (OrvSockStop() != 1) ++failures;
    printf("%s %s\n", failures ? "FAILED" : "OK", ORVSOCK_VERSION_STRING);
    return failures ? 1 : 0;
}
