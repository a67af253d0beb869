#pragma once
// Code-page conversion for documents that arrive in UTF-8.

#include <cstddef>
#include <string>

namespace platform
{
// Converts n bytes of UTF-8 to the process's ANSI code page (on Linux code page 949) into out.
// Unconvertible characters become "?" (a character beyond the 16-bit range "??", one per
// UTF-16 unit as on Windows), and so do invalid sequences; 0 bytes are kept. An empty input
// gives an empty output. False, with out empty, when the conversion cannot be made at all.
bool Utf8ToAnsi(const char* bytes, size_t n, std::string& out);
} // namespace platform
