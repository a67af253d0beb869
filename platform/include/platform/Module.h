#pragma once
// File names of this library's own module and of the host process.

#include <string>

namespace platform
{
// The separator of folders in a path: "\" on Windows, "/" on Linux.
char PathSeparator();
// Full path of the module file that contains this code (the library, not the host); at most
// 1023 characters; empty on failure.
std::string ModuleFilePath();
// Full path of the host process's executable; at most 1023 characters; empty on failure.
std::string ProcessFilePath();
} // namespace platform
