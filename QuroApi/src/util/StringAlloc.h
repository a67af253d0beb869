#pragma once
// Heap blocks of the string classes: malloc-family calls that return null instead of throwing.
// Tests can make the next few allocations fail to reach the out-of-memory paths.

#include <cstddef>

namespace StringAlloc
{
void* Allocate(size_t size); // zero-filled block, or null
void* Reallocate(void* block, size_t size);
void Free(void* block);

// Tests only (the orv_seam_strings objects; the module has no such call): the next count
// allocations and reallocations fail (0 turns failures off).
void FailNext(int count);
} // namespace StringAlloc
