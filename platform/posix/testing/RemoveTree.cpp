#include "platform/FileSystem.h"

#include "PosixApi.h"

#include <cstdio>

namespace platform
{
namespace
{
// Called for every entry, the contents of a folder before the folder itself.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    std::remove(path);
    return 0;
}
} // namespace

bool RemoveTree(const char* path)
{
    if (!path || !*path) return true;
    struct stat st = {};
    if (::lstat(path, &st) != 0) return true;
    // FTW_PHYS: a link is removed itself, never followed into what it points at.
    ::nftw(path, &RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    return ::lstat(path, &st) != 0;
}
} // namespace platform
