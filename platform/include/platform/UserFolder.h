#pragma once
// A folder for data that one user keeps across processes.

#include <string>

namespace platform
{
// The folder named app inside the user's own data folder, created when missing (Linux:
// $XDG_STATE_HOME or ~/.local/state, the folder private to the user; Windows: %LOCALAPPDATA%).
// Empty when there is none or it cannot be made.
std::string UserDataFolder(const char* app);
} // namespace platform
