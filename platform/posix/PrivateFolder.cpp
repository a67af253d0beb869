#include "PrivateFolder.h"

#include "PosixApi.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace platform::posix
{
namespace
{
bool IsPrivateFolder(const std::string& path)
{
    struct stat st
    {
    };
    if (::lstat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}
} // namespace

bool EnsurePrivateFolder(const std::string& path)
{
    if (path.empty()) return false;
    if (::mkdir(path.c_str(), 0700) == 0)
    {
        // The umask may have taken the owner's own bits away.
        if (::chmod(path.c_str(), 0700) != 0) return false;
    }
    else if (errno != EEXIST)
        return false;
    return IsPrivateFolder(path);
}

std::string LockFolder()
{
    std::string folder;
    const char* runtime = ::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && IsPrivateFolder(runtime))
        folder = std::string(runtime) + "/orvsock";
    else
        folder = "/tmp/orvsock-" + std::to_string(static_cast<unsigned long>(::geteuid()));
    return EnsurePrivateFolder(folder) ? folder : std::string();
}

std::string LockFilePath(const std::string& folder, const char* name)
{
    std::string path = folder + "/";
    for (const char* p = name ? name : ""; *p; ++p)
    {
        const unsigned char c = static_cast<unsigned char>(*p);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
            c == '-' || c == '_')
            path += static_cast<char>(c);
        else
        {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            path += hex;
        }
    }
    return path + ".lock";
}

int OpenLockFile(const char* name)
{
    const std::string folder = LockFolder();
    if (folder.empty()) return -1;
    const std::string path = LockFilePath(folder, name);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        ::close(fd);
        return -1;
    }
    return fd;
}
} // namespace platform::posix
