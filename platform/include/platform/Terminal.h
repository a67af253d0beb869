#pragma once
// Showing texts of the ANSI code page on the terminal of a host program.

#include <string>

namespace platform
{
// The text as the terminal should get it: on Linux CP949 bytes become UTF-8; on Windows the
// console shows the ANSI code page itself. Control bytes, and on Linux bytes that are no CP949
// character, are written as \xNN.
std::string AnsiForTerminal(const char* text);
} // namespace platform
