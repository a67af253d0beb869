#include "PrivateFolder.h"

#include "PosixApi.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <pwd.h>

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

// A folder of this user's in which no one else can create anything (so nothing in it can have
// been made by another user). Links are followed: ~/.cache is often one.
bool IsOwnFolder(const std::string& path)
{
    struct stat st
    {
    };
    if (path.empty() || path[0] != '/' || ::stat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
}

std::string Describe(const std::string& path)
{
    struct stat st
    {
    };
    if (::lstat(path.c_str(), &st) != 0)
        return path + ": cannot be made (errno " + std::to_string(errno) + ")";
    if (!S_ISDIR(st.st_mode)) return path + ": not a folder";
    if (st.st_uid != ::geteuid()) return path + ": made by user " + std::to_string(st.st_uid);
    return path + ": open to other users";
}

std::string HomeFolder()
{
    const char* home = ::getenv("HOME");
    if (home && home[0] == '/') return home;
    struct passwd entry
    {
    };
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return found->pw_dir;
    return std::string();
}

// The last refusal. Both are constant-initialised and trivially destroyed: locks are taken from
// other objects' constructors and destructors, before and after any dynamic static would live.
std::mutex g_refusalLock;
char g_refusal[512];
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

std::string ChooseLockFolder(const char* runtime, const std::string& shared, const char* cacheHome,
                             const std::string& home, std::string* refusal)
{
    // Each folder refused on the way, for the log.
    std::string refused;
    const auto refuse = [&refused](const std::string& why)
    { refused += (refused.empty() ? "" : "; ") + why; };
    const auto chosen = [&refused, refusal](const std::string& folder)
    {
        if (refusal) *refusal = refused;
        return folder;
    };
    if (runtime && runtime[0] == '/' && IsPrivateFolder(runtime))
    {
        const std::string folder = std::string(runtime) + "/orvsock";
        if (EnsurePrivateFolder(folder)) return chosen(folder);
        refuse(Describe(folder));
    }
    if (EnsurePrivateFolder(shared)) return chosen(shared);
    // Anyone may create names under /tmp: a folder another user made there first must not
    // block us. Under the user's own cache folder no one else can have made it.
    refuse(Describe(shared));
    std::string base;
    if (cacheHome && IsOwnFolder(cacheHome))
        base = cacheHome;
    else if (IsOwnFolder(home))
    {
        base = home + "/.cache";
        if ((::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) || !IsOwnFolder(base))
        {
            refuse(base + ": not a folder of the user's own");
            return chosen(std::string());
        }
    }
    else
    {
        refuse("no cache folder of the user's own (home \"" + home + "\" is none)");
        return chosen(std::string());
    }
    const std::string folder = base + "/orvsock";
    if (EnsurePrivateFolder(folder)) return chosen(folder);
    refuse(Describe(folder));
    return chosen(std::string());
}

std::string LockFolder()
{
    std::string refusal;
    const std::string shared = "/tmp/orvsock-" + std::to_string(static_cast<unsigned long>(::geteuid()));
    std::string folder = ChooseLockFolder(::getenv("XDG_RUNTIME_DIR"), shared, ::getenv("XDG_CACHE_HOME"),
                                          HomeFolder(), &refusal);
    std::lock_guard<std::mutex> guard(g_refusalLock);
    std::snprintf(g_refusal, sizeof g_refusal, "%s", refusal.c_str());
    return folder;
}

std::string LockFolderRefusal()
{
    std::lock_guard<std::mutex> guard(g_refusalLock);
    return g_refusal;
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

int OpenLockFile(const char* name, std::string* opened)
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
    if (opened) *opened = path;
    return fd;
}
} // namespace platform::posix

namespace platform
{
std::string LockFolderRefusal()
{
    return posix::LockFolderRefusal();
}
} // namespace platform
