/*
 * Tests whether a library file exists without loading it. Find drops the earlier result, then
 * looks beside the module and at the name as given; a hit is held as a non-null marker until
 * Release.
 */
#include "platform/ProbeLibrary.h"

#include "PosixApi.h"
#include "platform/Module.h"

#include <string>

namespace platform
{
namespace
{
bool IsRegularFile(const std::string& path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Only its address is used, as a non-null handle.
char g_presentMarker;
} // namespace

bool ProbeLibrary::Find(const char* fileName)
{
    Release();
    if (!fileName || !*fileName) return false;
    const std::string module = ModuleFilePath();
    const size_t cut = module.rfind('/');
    const bool besideModule = cut != std::string::npos && IsRegularFile(module.substr(0, cut + 1) + fileName);
    if (besideModule || IsRegularFile(fileName)) m_handle = &g_presentMarker;
    return Held();
}

int ProbeLibrary::Release()
{
    if (!m_handle) return 0;
    m_handle = nullptr;
    return 1;
}
} // namespace platform
