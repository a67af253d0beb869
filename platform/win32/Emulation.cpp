#include "platform/Emulation.h"

#include "WinApi.h"

namespace platform
{
bool RunsUnderWine()
{
    // Wine's ntdll exports its version; the system's does not.
    HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
} // namespace platform
