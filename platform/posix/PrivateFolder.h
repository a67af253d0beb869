#pragma once
// The folder of this user's lock files and the lock files in it (Linux backend only).

#include <string>

namespace platform::posix
{
// True when path is a folder (not a link) owned by the calling user that no one else may enter;
// a missing folder is created with mode 0700 first. Anything else there is refused.
bool EnsurePrivateFolder(const std::string& path);
// The lock folder: "orvsock" in $XDG_RUNTIME_DIR when that is a private folder of the user, else
// /tmp/orvsock-<uid>; made private on first use. When one of those is refused (another user made
// it first, or it is a link or open to others), the next is tried; after /tmp, "orvsock" in
// $XDG_CACHE_HOME or ~/.cache, which only this user can have made. Empty when none can be had
// safely.
std::string LockFolder();
// LockFolder with its inputs given: runtime and cacheHome as the environment has them (null when
// unset), shared the folder under /tmp, home the user's home folder. *refusal (if given) says
// why each folder passed over was refused, "; " between them; empty when none was.
std::string ChooseLockFolder(const char* runtime, const std::string& shared, const char* cacheHome,
                             const std::string& home, std::string* refusal);
// Why the lock folder under /tmp was last refused, empty when it was not.
std::string LockFolderRefusal();
// The lock file of a named object inside folder; bytes other than letters, digits, ".", "-" and
// "_" are written as %XX so that no name can leave the folder.
std::string LockFilePath(const std::string& folder, const char* name);
// Opens (creating, mode 0600) the lock file of name in the lock folder; -1 on failure. *path (if
// given) is set to the file's path when it was opened.
int OpenLockFile(const char* name, std::string* path = nullptr);
} // namespace platform::posix
