#include "platform/FileSystem.h"

#include "WinApi.h"

#include <cstdio>

namespace platform
{
bool QueryPath(const char* path, PathStatus& out)
{
    if (!path || !*path) return false;
    struct _stat64 st = {};
    if (::_stat64(path, &st) != 0) return false;
    out.isDirectory = (st.st_mode & _S_IFDIR) != 0;
    out.size = static_cast<int64_t>(st.st_size);
    return true;
}

bool MakeDirectory(const char* path)
{
    return path && *path && ::CreateDirectoryA(path, nullptr) != 0;
}

bool RenamePath(const char* from, const char* to)
{
    return from && to && ::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

bool RemoveFile(const char* path)
{
    return path && ::DeleteFileA(path) != 0;
}

const char* FileRefusalText(FileRefusal)
{
    // Nothing is refused here: see OpenForAppend.
    return "";
}

std::FILE* OpenForAppend(const char* path, const char* /*modeFrom*/, FileRefusal* refusal)
{
    // A file's access here is its folder's inherited access list, not bits to carry over; and
    // creating symbolic links takes a privilege that users lack.
    if (refusal) *refusal = FileRefusal::None;
    if (!path || !*path) return nullptr;
    return std::fopen(path, "ab");
}

size_t ReadStream(std::FILE* stream, char* buffer, size_t size, bool /*textMode*/)
{
    // A stream opened in text mode ("t") is already translated by the runtime.
    if (!stream || !buffer || size == 0) return 0;
    return std::fread(buffer, 1, size, stream);
}
} // namespace platform
