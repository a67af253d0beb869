#pragma once
// The product family's environment library, AvrenApi, loaded from this module's own folder
// (never through the library search path). When it is absent every read reports nothing and
// every write is dropped, so each look-up goes to the connection-information service.

#include <cstdint>
#include <string>

#include "AvrenApi.h"
#include "platform/Library.h"

class CEnvLibrary
{
public:
    // Loads the library from folder; false (and a library that reads nothing) when absent.
    bool Load(const std::string& folder);
    bool IsLoaded() const { return m_getList != nullptr; }

    // Above 0: the section was read into *list, which must later be freed.
    int32_t GetList(int32_t* list, const char* section);
    const char* GetString(int32_t* list, const char* key);
    int32_t GetInt(int32_t* list, const char* key);
    void FreeList(int32_t* list);
    void SetValue(const char* section, const char* key, const char* value);

private:
    // The library's own declarations give the types: one signature for both sides.
    using GetListFn = decltype(&QevSvcEnvGetList);
    using GetStringFn = decltype(&EnvGetString);
    using GetIntFn = decltype(&EnvGetInt);
    using FreeListFn = decltype(&EnvFreeList);
    using SetValueFn = decltype(&EnvSetValue);

    platform::Library m_library;
    GetListFn m_getList = nullptr;
    GetStringFn m_getString = nullptr;
    GetIntFn m_getInt = nullptr;
    FreeListFn m_freeList = nullptr;
    SetValueFn m_setValue = nullptr;
};
