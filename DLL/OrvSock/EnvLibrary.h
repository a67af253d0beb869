#pragma once
// The product family's environment library, AvrenApi, loaded from this module's own folder
// (never through the library search path). When it is absent every read reports nothing and
// every write is dropped, so each look-up goes to the connection-information service.

#include <cstdint>
#include <string>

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
    using GetListFn = int32_t (*)(int32_t*, int32_t, const char*, int32_t);
    using GetStringFn = const char* (*)(int32_t*, int32_t, const char*, int32_t);
    using GetIntFn = int32_t (*)(int32_t*, int32_t, const char*, int32_t);
    using FreeListFn = int32_t (*)(int32_t*);
    using SetValueFn = int32_t (*)(int32_t, const char*, const char*, const char*);

    platform::Library m_library;
    GetListFn m_getList = nullptr;
    GetStringFn m_getString = nullptr;
    GetIntFn m_getInt = nullptr;
    FreeListFn m_freeList = nullptr;
    SetValueFn m_setValue = nullptr;
};
