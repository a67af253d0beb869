#pragma once
// File-status queries and the few file operations the log and the limit file need.

#include <cstdint>

namespace platform
{
struct PathStatus
{
    bool isDirectory = false;
    int64_t size = 0;
};
// False when nothing exists under path (or it cannot be examined).
bool QueryPath(const char* path, PathStatus& out);
bool MakeDirectory(const char* path);
bool RenamePath(const char* from, const char* to);
bool RemoveFile(const char* path);
} // namespace platform
