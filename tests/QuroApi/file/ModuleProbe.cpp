// A library of its own, so the test can tell the module's path from the host's.

#include "file/FileFunctions.h"
#include "platform/Module.h"

#include <cstring>
#include <string>

namespace
{
int CopyOut(const std::string& text, char* out, int size)
{
    if (!out || size <= 0 || text.size() >= static_cast<size_t>(size)) return -1;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size());
}
} // namespace

extern "C" int ProbeModuleFilePath(char* out, int size)
{
    return CopyOut(platform::ModuleFilePath(), out, size);
}

extern "C" int ProbeModuleDirectory(char* out, int size)
{
    const CAceStr folder = ModuleDirectory();
    return CopyOut(std::string(folder.Data(), static_cast<size_t>(folder.Length())), out, size);
}
