/*
 * Tells whether a path names a file and cuts a path down to its folder; ModuleDirectory passes the
 * module's own path through FolderOfPath.
 */
#include "file/FileFunctions.h"

#include "platform/FileSystem.h"
#include "platform/Module.h"
#include "util/TextFunctions.h"

#include <cstring>
#include <string>

int FileExists(const char* path)
{
    if (!path) return 0;
    if (EqualsNoCase(path, kNullFileName, 0)) return 1;
    if (!*path) return 0;
    platform::PathStatus status;
    if (!platform::QueryPath(path, status)) return 0;
    return status.isDirectory ? 0 : 1;
}

CAceStr FolderOfPath(const char* path)
{
    if (!path) return CAceStr("");
    const char* last = std::strrchr(path, platform::PathSeparator());
    // With "/" as separator, "/opt/x.so" gives "/opt", but "/x.so" gives an empty text.
    if (!last || last == path) return CAceStr("");
    return CAceStr(path, static_cast<int>(last - path));
}

CAceStr ModuleDirectory()
{
    const std::string path = platform::ModuleFilePath();
    return FolderOfPath(path.c_str());
}
