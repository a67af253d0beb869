#pragma once
// Whole files as byte strings, for tests that set up or read back what lies beside a module.

#include <string>

// The file's bytes; empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);
// Replaces the file with bytes; false when it cannot be written whole.
[[nodiscard]] bool WriteFileBytes(const std::string& path, const std::string& bytes);
// Copies a file byte for byte; false when it cannot.
[[nodiscard]] bool CopyFileBytes(const std::string& from, const std::string& to);
// True when something (a file or a folder) exists under path.
bool PathExists(const std::string& path);
