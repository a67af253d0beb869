#pragma once
// Real-time bounds of the tests, chosen for a loaded machine: every test binary in parallel on
// all cores, or the Windows build under Wine, where a thread may wait seconds for its turn.
// What a test checks exactly is what the code computes (a deadline, a number of waits, an
// order); these bounds only catch what would otherwise hang or wait out a long time-out.

#include <cstdint>

// How long a test waits for something that is due at once (a connection, a hook call, a reply)
// before it fails. Waited in full only when the test fails.
constexpr uint32_t kDueWaitMs = 30000;

// The bound on a step that takes milliseconds and would otherwise wait out a time-out of 20
// seconds or more, or wait for ever: a stop, an interrupt, a join that must not wait.
constexpr uint32_t kPromptMs = 5000;
