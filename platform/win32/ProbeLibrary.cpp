#include "platform/ProbeLibrary.h"

#include "WinApi.h"

namespace platform
{
bool ProbeLibrary::Find(const char* fileName)
{
    Release();
    if (!fileName || !*fileName) return false;
    // As a data file the image is only mapped: no entry point runs, nothing is imported.
    m_handle = ::LoadLibraryExA(fileName, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    return Held();
}

int ProbeLibrary::Release()
{
    if (!m_handle) return 0;
    const BOOL result = ::FreeLibrary(static_cast<HMODULE>(m_handle));
    m_handle = nullptr;
    return result ? 1 : 0;
}
} // namespace platform
