/*
 * Holds one loaded DLL at a time: Load replaces the former one and records in m_error why it
 * failed, and Find looks up exports by name or ordinal.
 */
#include "platform/Library.h"

#include "WinApi.h"

#include <cstdint>

namespace platform
{
bool Library::Load(const std::string& path)
{
    // Runs before the path is checked, so even a refused path drops the former library. Pointers
    // that Find returned earlier must no longer be used.
    Unload();
    // Only full paths are loaded; the folder of the library itself is searched for what it
    // imports, never the current directory first.
    if (path.find('\\') == std::string::npos && path.find('/') == std::string::npos)
    {
        m_error = "not a path: " + path;
        return false;
    }
    m_handle = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!m_handle)
    {
        m_error = "LoadLibrary failed with error " + std::to_string(GetLastError());
        return false;
    }
    m_error.clear();
    return true;
}

void Library::Unload()
{
    if (m_handle) FreeLibrary(static_cast<HMODULE>(m_handle));
    m_handle = nullptr;
}

void* Library::Find(const char* name) const
{
    if (!m_handle || !name) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(m_handle), name));
}

void* Library::Find(int ordinal, const char*) const
{
    if (!m_handle) return nullptr;
    // GetProcAddress takes a pointer value below 65536 as an ordinal: 5 becomes address 5, not a
    // name.
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(m_handle),
                                                  reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(ordinal))));
}

std::string LibraryFileName(const char* base)
{
    return std::string(base) + ".dll";
}
} // namespace platform
