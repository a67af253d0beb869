#pragma once
// File-status queries, the few file operations the log and the limit file need, and reading a
// runtime-library stream in text mode the same way on every platform.

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace platform
{
struct PathStatus
{
    bool isDirectory = false;
    int64_t size = 0;
};
// False when nothing exists under path (or it cannot be examined).
bool QueryPath(const char* path, PathStatus& out);
// Creates one folder (its parent must exist).
bool MakeDirectory(const char* path);
// Renames a file, replacing an existing file of the target name.
bool RenamePath(const char* from, const char* to);
bool RemoveFile(const char* path);
// For tests only, in orv_platform_testing (the modules do not link it): removes path and, for
// a folder, everything under it. True when nothing is left under path, also when nothing was
// there.
bool RemoveTree(const char* path);
// Reads up to size bytes from stream; returns the count read (buffer bytes past it are
// unspecified). With textMode a CR LF pair
// arrives as one LF, as the Windows runtime's text mode gives it (the stream was opened with
// "t" there; elsewhere the translation is done here).
size_t ReadStream(std::FILE* stream, char* buffer, size_t size, bool textMode);
} // namespace platform
