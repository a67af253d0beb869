/*
 * Takes the user's data folder from the environment and creates the application's subfolder.
 */
#include "platform/UserFolder.h"

#include "WinApi.h"

#include <cstdlib>

namespace platform
{
std::string UserDataFolder(const char* app)
{
    const char* base = std::getenv("LOCALAPPDATA");
    if (!base || !*base) base = std::getenv("APPDATA");
    if (!base || !*base) return std::string();
    std::string folder = std::string(base) + "\\" + (app ? app : "");
    // An existing name is accepted; a missing parent fails, as only the last level is created.
    if (!CreateDirectoryA(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return std::string();
    return folder;
}
} // namespace platform
