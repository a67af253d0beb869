/* A host of OrvSock.h's loader, compiled as C89 and as C++ with every warning an error: with
 * USE_LOADER it loads the module given on the command line and calls through the table,
 * without it it only includes the loader, which must then cost no unused-function warning. */
#define ORVSOCK_LOADER
#include "OrvSock.h"

#include <stdio.h>

int main(int argc, char** argv)
{
#if defined(USE_LOADER)
    OrvSockApi api;
    int port;
    if (argc != 2 || !OrvSockLoad(&api, argv[1]))
    {
        printf("FAILED to load\n");
        return 1;
    }
    port = api.OrvSockPort();
    OrvSockUnload(&api);
    printf("%s %s\n", port == 0 ? "OK" : "FAILED", ORVSOCK_VERSION_STRING);
    return port == 0 ? 0 : 1;
#else
    (void)argv;
    printf("OK %d\n", argc);
    return 0;
#endif
}
