#pragma once
// Code-page conversion for documents that arrive in UTF-8.

#include <cstddef>
#include <string>

namespace platform
{
// Converts n bytes of UTF-8 to the process's ANSI code page (on Linux code page 949).
// Characters that cannot be converted, and invalid sequences, become "?". False when the
// conversion cannot be made at all.
bool Utf8ToAnsi(const char* bytes, size_t n, std::string& out);
} // namespace platform
