/* The version resource of the built OrvSock.dll, read back as Windows Explorer and installers
 * read it: the fixed file and product versions and the strings agree with OrvSock.h, with the
 * build number as the fourth part (ORV_VERSION_BUILD, ORV_FILE_VERSION), and the company and
 * copyright are LICENSE's (ORV_COMPANY, ORV_COPYRIGHT). */
#include "OrvSock.h"

#include <stdio.h>
#include <string.h>
#include <windows.h>

/* Counts failed checks over the whole run; main turns any non-zero count into exit code 1. */
static int failures = 0;

/* Counts a failure and carries on, so one run reports every mismatch; code that depends on a
   checked condition must test it again itself. The do/while (0) makes the macro a single statement
   that needs its semicolon. */
#define CHECK(condition)                                                                                     \
    do                                                                                                       \
    {                                                                                                        \
        if (!(condition))                                                                                    \
        {                                                                                                    \
            printf("FAIL line %d: %s\n", __LINE__, #condition);                                              \
            ++failures;                                                                                      \
        }                                                                                                    \
    } while (0)

/* One string of the US English, Unicode block; NULL when absent. */
static const char* String(void* data, const char* name)
{
    char path[128];
    void* value = NULL;
    UINT size = 0;
    snprintf(path, sizeof path, "\\StringFileInfo\\040904B0\\%s", name);
    /* The pointer handed back lies inside data, so it is valid only as long as that buffer. An
       entry of size 0 counts as absent. */
    if (!VerQueryValueA(data, path, &value, &size) || size == 0) return NULL;
    return (const char*)value;
}

int main(int argc, char** argv)
{
    static char data[16384];
    DWORD handle = 0, size;
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT fixedSize = 0;
    const char* text;
    const DWORD high = MAKELONG(ORVSOCK_VERSION_MINOR, ORVSOCK_VERSION_MAJOR);
    const DWORD low = MAKELONG(ORV_VERSION_BUILD, ORVSOCK_VERSION_PATCH);
    if (argc != 2)
    {
        printf("usage: %s <OrvSock.dll>\n", argv[0]);
        return 2;
    }
    size = GetFileVersionInfoSizeA(argv[1], &handle);
    CHECK(size > 0 && size <= sizeof data);
    if (size == 0 || size > sizeof data || !GetFileVersionInfoA(argv[1], 0, size, data))
    {
        printf("FAIL: no version resource in %s\n", argv[1]);
        return 1;
    }

    CHECK(VerQueryValueA(data, "\\", (void**)&fixed, &fixedSize) && fixedSize >= sizeof *fixed);
    if (fixed)
    {
        CHECK(fixed->dwSignature == 0xFEEF04BD);
        CHECK(fixed->dwFileVersionMS == high && fixed->dwFileVersionLS == low);
        CHECK(fixed->dwProductVersionMS == high && fixed->dwProductVersionLS == low);
        CHECK(fixed->dwFileType == VFT_DLL);
        CHECK((fixed->dwFileFlags & fixed->dwFileFlagsMask & VS_FF_DEBUG) == 0);
    }

    /* The strings: the header's version, a dot and the build number. */
    CHECK(strncmp(ORV_FILE_VERSION, ORVSOCK_VERSION_STRING ".", strlen(ORVSOCK_VERSION_STRING ".")) == 0);
    text = String(data, "FileVersion");
    CHECK(text && strcmp(text, ORV_FILE_VERSION) == 0);
    /* The version text: the same, and the commit when the tree was built from one. */
    text = String(data, "ProductVersion");
    CHECK(text && strcmp(text, ORV_PRODUCT_VERSION) == 0);
    CHECK(strncmp(ORV_PRODUCT_VERSION, ORV_FILE_VERSION, strlen(ORV_FILE_VERSION)) == 0);
    text = String(data, "CompanyName");
    CHECK(text && strcmp(text, ORV_COMPANY) == 0 && text[0] != 0);
    text = String(data, "LegalCopyright");
    CHECK(text && strcmp(text, ORV_COPYRIGHT) == 0);
    text = String(data, "ProductName");
    CHECK(text && strcmp(text, "OrvSock") == 0);
    text = String(data, "OriginalFilename");
    CHECK(text && strcmp(text, "OrvSock.dll") == 0);
    text = String(data, "FileDescription");
    CHECK(text && strstr(text, "caller-id") != NULL);
    CHECK(String(data, "NoSuchEntry") == NULL);

    printf("%s: %s\n", failures ? "FAILED" : "OK", argv[1]);
    return failures ? 1 : 0;
}
