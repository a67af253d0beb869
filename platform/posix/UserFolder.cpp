/*
 * Picks the per-user state folder, XDG_STATE_HOME before HOME, and creates it with its parents.
 * Relative values are passed over, and an empty string reports failure.
 */
#include "platform/UserFolder.h"

#include "PosixApi.h"
#include "PrivateFolder.h"

#include <cerrno>
#include <cstdlib>

namespace platform
{
namespace
{
// Creates every missing folder of an absolute path, mode 0700.
bool MakeParents(const std::string& path)
{
    // Starts past the root slash and leaves out the last part: /a/b/c makes /a and /a/b, and
    // EnsurePrivateFolder then makes and checks c.
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
    {
        std::string prefix = path.substr(0, at);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}
} // namespace

std::string UserDataFolder(const char* app)
{
    std::string base;
    const char* state = ::getenv("XDG_STATE_HOME");
    const char* home = ::getenv("HOME");
    if (state && state[0] == '/')
        base = state;
    else if (home && home[0] == '/')
        base = std::string(home) + "/.local/state";
    else
        return std::string();
    std::string folder = base + "/" + (app ? app : "");
    if (!MakeParents(folder) || !posix::EnsurePrivateFolder(folder)) return std::string();
    return folder;
}
} // namespace platform
