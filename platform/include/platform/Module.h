#pragma once
// File names of this library's own module and of the host process.

#include <string>

namespace platform
{
// The separator of folders in a path: "\" on Windows, "/" on Linux.
char PathSeparator();
// Absolute path of the module file that contains this code (the library, not the host);
// empty on failure or when the path has 1023 characters or more (it would be cut).
std::string ModuleFilePath();
// Absolute path of the host process's executable; empty on failure or from 1023 characters.
std::string ProcessFilePath();
} // namespace platform
