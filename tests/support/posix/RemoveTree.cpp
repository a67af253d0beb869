/*
 * Deletes a path with all below it; success means the path no longer exists.
 */
#include "ScratchFolder.h"

#include <cstdio>
#include <ftw.h>
#include <sys/stat.h>

namespace
{
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    std::remove(path);
    return 0;
}
} // namespace

bool RemoveTree(const std::string& path)
{
    struct stat st
    {
    };
    if (lstat(path.c_str(), &st) != 0) return true;
    // FTW_DEPTH visits contents before their folder, which must be empty to go; FTW_PHYS removes
    // links without following them.
    nftw(path.c_str(), &RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    return lstat(path.c_str(), &st) != 0;
}
