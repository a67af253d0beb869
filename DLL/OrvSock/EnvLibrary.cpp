/*
 * Binds the five calls of AvrenApi at run time and forwards to them with fixed flag arguments.
 * Load must succeed first; until then each wrapper returns 0 or null, or does nothing. m_getList
 * doubles as the loaded flag, which is why the wrappers test it whichever pointer they call.
 */
#include "EnvLibrary.h"

#include "platform/Module.h"

namespace
{
// The ordinals (kOrdinal...) are AvrenApi.h's, which the build checks against AvrenApi.def.
template <typename F> F As(void* address)
{
    return reinterpret_cast<F>(address);
}
} // namespace

bool CEnvLibrary::Load(const std::string& folder)
{
    // Cleared first, so that a Load that fails after an earlier success leaves the wrappers
    // switched off.
    m_getList = nullptr;
    if (folder.empty() ||
        !m_library.Load(folder + platform::PathSeparator() + platform::LibraryFileName("AvrenApi")))
        return false;
    // Held in a local until all five calls are found. After Unload the other members may still
    // hold addresses into the library, and a null m_getList keeps them from being called.
    GetListFn getList = As<GetListFn>(m_library.Find("QevSvcEnvGetList"));
    m_getString = As<GetStringFn>(m_library.Find(kOrdinalEnvGetString, "EnvGetString"));
    m_getInt = As<GetIntFn>(m_library.Find(kOrdinalEnvGetInt, "EnvGetInt"));
    m_freeList = As<FreeListFn>(m_library.Find(kOrdinalEnvFreeList, "EnvFreeList"));
    m_setValue = As<SetValueFn>(m_library.Find(kOrdinalEnvSetValue, "EnvSetValue"));
    // A library that lacks any of the calls is treated as absent.
    if (!getList || !m_getString || !m_getInt || !m_freeList || !m_setValue)
    {
        m_library.Unload();
        return false;
    }
    m_getList = getList;
    return true;
}

int32_t CEnvLibrary::GetList(int32_t* list, const char* section)
{
    return m_getList ? m_getList(list, 1, section, 0) : 0;
}

const char* CEnvLibrary::GetString(int32_t* list, const char* key)
{
    return m_getList ? m_getString(list, 0, key, 0) : nullptr;
}

int32_t CEnvLibrary::GetInt(int32_t* list, const char* key)
{
    return m_getList ? m_getInt(list, 0, key, 0) : 0;
}

void CEnvLibrary::FreeList(int32_t* list)
{
    if (m_getList) m_freeList(list);
}

void CEnvLibrary::SetValue(const char* section, const char* key, const char* value)
{
    if (m_getList) m_setValue(1, section, key, value);
}
