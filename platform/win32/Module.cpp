#include "platform/Module.h"

#include "WinApi.h"

namespace platform
{
namespace
{
constexpr DWORD kMaxPath = 1023;

// An address inside this module: the DLL when the platform layer is linked into it.
void ModuleAnchor() {}

std::string FileNameOf(HMODULE module)
{
    char buffer[kMaxPath + 1] = {};
    const DWORD n = ::GetModuleFileNameA(module, buffer, kMaxPath);
    // n == kMaxPath means the name was cut to fit: a cut path names some other file.
    if (n == 0 || n >= kMaxPath) return std::string();
    return std::string(buffer, n);
}
} // namespace

char PathSeparator()
{
    return '\\';
}

std::string ModuleFilePath()
{
    HMODULE module = nullptr;
    if (!::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                  GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCSTR>(&ModuleAnchor), &module))
        return std::string();
    return FileNameOf(module);
}

std::string ProcessFilePath()
{
    return FileNameOf(nullptr);
}
} // namespace platform
