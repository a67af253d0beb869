/*
 * Holds at most one dlopen handle: loading replaces the previous library, and look-ups give null
 * while none is loaded.
 */
#include "platform/Library.h"

#include "PosixApi.h"

namespace platform
{
bool Library::Load(const std::string& path)
{
    // The old library is released even if the new one then fails to load.
    Unload();
    // A path without "/" would be searched for; only exact paths are loaded.
    if (path.find('/') == std::string::npos)
    {
        m_error = "not a path: " + path;
        return false;
    }
    // RTLD_NOW makes unresolved functions fail here, not at their first call.
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle)
    {
        const char* error = dlerror();
        m_error = error ? error : "dlopen failed";
        return false;
    }
    m_error.clear();
    return true;
}

void Library::Unload()
{
    if (m_handle) dlclose(m_handle);
    m_handle = nullptr;
}

void* Library::Find(const char* name) const
{
    return m_handle && name ? dlsym(m_handle, name) : nullptr;
}

void* Library::Find(int, const char* name) const
{
    return Find(name);
}

std::string LibraryFileName(const char* base)
{
    return std::string(base) + ".so";
}
} // namespace platform
