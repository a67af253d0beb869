#pragma once
// Identifiers of the calling process and thread.

#include <cstdint>

namespace platform
{
uint32_t ProcessId();
uint32_t ThreadId();
} // namespace platform
