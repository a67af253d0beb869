#pragma once
// The five calls of the environment library that the session uses to keep the server it found
// for ten minutes: read a section into a list, read keys from the list, free the list, store a
// value. All are cdecl with 32-bit arguments; the list handle is a 32-bit variable of the
// caller, 0 before the first call.

#include <cstdint>

extern "C"
{
    // Above 0: the section was read into *list, which must be freed with EnvFreeList.
    // 0: nothing to read and nothing to free.
    int32_t QevSvcEnvGetList(int32_t* list, int32_t flag, const char* section, int32_t reserved);
    // The key's text, valid until EnvFreeList; null when the key is absent.
    const char* EnvGetString(int32_t* list, int32_t flag, const char* key, int32_t reserved);
    // The key's value as a signed 32-bit decimal; 0 when absent or not a number.
    int32_t EnvGetInt(int32_t* list, int32_t flag, const char* key, int32_t reserved);
    int32_t EnvFreeList(int32_t* list);
    // Stores value (null: removes the key) so that a later QevSvcEnvGetList returns it.
    int32_t EnvSetValue(int32_t flag, const char* section, const char* key, const char* value);
}

// The exports' ordinals in AvrenApi.dll (QevSvcEnvGetList is imported by name).
enum AvrenApiOrdinal : int
{
    kOrdinalEnvFreeList = 11,
    kOrdinalEnvGetString = 12,
    kOrdinalEnvGetInt = 15,
    kOrdinalEnvSetValue = 163,
};
