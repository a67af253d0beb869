/*
 * Path calls that report failure as false, and a stream read that can turn CR LF into LF in the
 * caller's buffer.
 */
#include "platform/FileSystem.h"

#include "PosixApi.h"

#include <cstdio>

namespace platform
{
bool QueryPath(const char* path, PathStatus& out)
{
    if (!path || !*path) return false;
    struct stat st = {};
    if (::stat(path, &st) != 0) return false;
    out.isDirectory = S_ISDIR(st.st_mode);
    out.size = static_cast<int64_t>(st.st_size);
    return true;
}

bool MakeDirectory(const char* path)
{
    // False also when the path already exists; the umask narrows the 0777.
    return path && *path && ::mkdir(path, 0777) == 0;
}

bool RenamePath(const char* from, const char* to)
{
    // An existing file at the target is replaced.
    return from && to && std::rename(from, to) == 0;
}

bool RemoveFile(const char* path)
{
    return path && ::unlink(path) == 0;
}

size_t ReadStream(std::FILE* stream, char* buffer, size_t size, bool textMode)
{
    if (!stream || !buffer || size == 0) return 0;
    const size_t n = std::fread(buffer, 1, size, stream);
    if (!textMode) return n;
    size_t out = 0;
    for (size_t i = 0; i < n; ++i)
    {
        if (buffer[i] == '\r')
        {
            if (i + 1 < n)
            {
                // Drops only the CR; the next turn copies the LF.
                if (buffer[i + 1] == '\n') continue;
            }
            else
            {
                // The pair may straddle the end of this read: look at the next byte.
                const int next = std::fgetc(stream);
                if (next == '\n')
                {
                    // With size 3, "ab\r\n" gives "ab\n": the LF beyond the buffer takes the CR's
                    // place, so a read that got bytes never returns 0.
                    buffer[out++] = '\n';
                    continue;
                }
                // Pushed back so that the next read starts with this byte.
                if (next != EOF) std::ungetc(next, stream);
            }
        }
        buffer[out++] = buffer[i];
    }
    return out;
}
} // namespace platform
