// The limit file's number: the input is written as OrvSockLimit.conf in a scratch folder and
// read as the module reads it.

#include "FuzzTargets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "file/LimitFile.h"
#include "platform/FileSystem.h"
#include "platform/Module.h"
#include "platform/Process.h"

namespace
{
std::string g_folder;

void RemoveFolder()
{
    platform::RemoveTree(g_folder.c_str());
}

// A folder of this process's own under the working folder, removed at exit.
const std::string& ScratchFolder()
{
    if (g_folder.empty())
    {
        g_folder = "limitfile-scratch-" + std::to_string(platform::ProcessId());
        platform::RemoveTree(g_folder.c_str());
        platform::MakeDirectory(g_folder.c_str());
        std::atexit(RemoveFolder);
    }
    return g_folder;
}

// What the file's text means: an optional "-" and nothing but digits, in 32-bit arithmetic that
// wraps; the text ends at its first NUL; an empty text or any other text gives the default.
// valid is false when the platform's text mode may change the bytes (CR, and Ctrl-Z).
int32_t Expected(const std::string& content, bool& valid)
{
    const std::string text(content.c_str());
    valid = text.find_first_of("\r\x1a") == std::string::npos;
    if (text.empty()) return kDefaultLimitValue;
    const size_t first = !text.empty() && text[0] == '-' ? 1 : 0;
    uint32_t value = 0;
    for (size_t i = first; i < text.size(); ++i)
    {
        if (text[i] < '0' || text[i] > '9') return kDefaultLimitValue;
        value = value * 10u + static_cast<uint32_t>(text[i] - '0');
    }
    return static_cast<int32_t>(first ? 0u - value : value);
}
} // namespace

int FuzzLimitFile(const uint8_t* data, size_t size)
{
    FuzzInit();
    const std::string folder = ScratchFolder();
    const CAceStr path = LimitFilePath(folder.c_str());
    std::FILE* file = std::fopen(path.Data(), "wb");
    if (!file) return 0;
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    std::fclose(file);
    if (!written) return 0;

    const std::string content(reinterpret_cast<const char*>(data), size);
    bool valid = false;
    const int32_t expected = Expected(content, valid);
    const int32_t value = ReadLimitValue(folder.c_str());
    if (valid) FUZZ_CHECK(value == expected);
    // The same folder with a separator behind it names the same file.
    const std::string withSeparator = folder + platform::PathSeparator();
    FUZZ_CHECK(ReadLimitValue(withSeparator.c_str()) == value);
    return 0;
}
