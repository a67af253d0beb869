#pragma once
// Runs a case of this binary in a child process with a time limit, so that a stop, an unload
// or an exit that hangs fails its test instead of hanging the run, and so that each case has a
// process (and module state) of its own. Sanitizer reports of the child are written to files
// of a scratch folder and handed back with its exit code.

#include "TestTimes.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t kStopBoundMs = 200;

// How long a case's child may run before it is killed (scaled under Wine): a hanging stop fails
// there, while a case that works needs a few seconds; the limit leaves room for a few of its
// waits for something due at once.
constexpr uint32_t kChildLimitMs = 3 * kDueWaitMs;

// The user ids of this binary: UniqueUserId(kStopIdBase, n).
constexpr int64_t kStopIdBase = 560'000'000'000;

struct ChildResult
{
    int code = -1;       // exit code; -1 when it had to be killed at the limit
    std::string reports; // what the sanitizers wrote, empty when nothing
};

// Runs the disabled test `filter` of this binary with args; limitMs is scaled under Wine.
ChildResult RunChild(const std::string& filter, const std::vector<std::string>& args, uint32_t limitMs);

// A line on the child's output at once, so that the parent's log shows how far a killed
// child got.
void ChildProgress(const std::string& line);
