/*
 * Reads, writes and copies whole files through C streams opened in binary mode, so no newline
 * translation changes the bytes.
 */
#include "FileBytes.h"

#include <cstdio>

#include "platform/FileSystem.h"

std::string ReadFileBytes(const std::string& path)
{
    std::string bytes;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return bytes;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0)
        bytes.append(buffer, n);
    std::fclose(in);
    return bytes;
}

bool WriteFileBytes(const std::string& path, const std::string& bytes)
{
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // Buffered data may reach the disk only in fclose, so its result counts too. It stands first
    // so that the stream is closed even after a short write.
    return std::fclose(out) == 0 && ok;
}

bool CopyFileBytes(const std::string& from, const std::string& to)
{
    std::FILE* in = std::fopen(from.c_str(), "rb");
    if (!in) return false;
    std::FILE* out = std::fopen(to.c_str(), "wb");
    if (!out)
    {
        std::fclose(in);
        return false;
    }
    char buffer[65536];
    size_t n;
    bool ok = true;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0)
        ok = ok && std::fwrite(buffer, 1, n, out) == n;
    std::fclose(in);
    return std::fclose(out) == 0 && ok;
}

bool PathExists(const std::string& path)
{
    platform::PathStatus status;
    return platform::QueryPath(path.c_str(), status);
}
