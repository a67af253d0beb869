#pragma once
// The test binary's own operator new and delete: every allocation made through them on a
// counted thread while the allocator is armed is numbered from 1, and the one numbered failAt
// fails (std::bad_alloc, or null for the nothrow forms). The thread that arms it, the test's
// host thread, is never counted, so the numbers are those of the session's own threads.
//
// Only operator new is counted: the library's C++ code allocates through it, and it is what
// throws. The malloc family (the string blocks, the C libraries underneath) reports a failure
// by its result and is left alone; under AddressSanitizer malloc is the sanitizer's own.

#include <cstdint>

namespace FailingAllocator
{
// Starts numbering from 1 again; failAt 0 counts without failing.
void Arm(int64_t failAt);
void Disarm();
// Allocations numbered since Arm, and how many of them failed (0 or 1).
int64_t Count();
int64_t Failures();
} // namespace FailingAllocator
