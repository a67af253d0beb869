/*
 * Launches the running test executable again with a filter and extra arguments, and lets the child
 * look those arguments up by name.
 */
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include "platform/Module.h"

ChildProcess::~ChildProcess() = default; // the platform process kills and reaps a running child

bool ChildProcess::Start(const std::string& filter, const std::vector<std::string>& args)
{
    // One object tracks one child at a time, so a second start is refused while the first runs.
    if (m_process.Running()) return false;
    std::vector<std::string> words = {"--gtest_filter=" + filter, "--gtest_also_run_disabled_tests",
                                      "--gtest_brief=1"};
    words.insert(words.end(), args.begin(), args.end());
    return m_process.Start(platform::ProcessFilePath(), words);
}

int ChildProcess::Wait(uint32_t ms)
{
    return m_process.Wait(ms);
}

std::string ChildArgument(const std::string& name)
{
    // The "=" keeps longer names apart: "mode" matches "--mode=x" and yields "x", but not
    // "--model=x".
    const std::string prefix = "--" + name + "=";
    for (const std::string& arg : testing::internal::GetArgvs())
        if (arg.compare(0, prefix.size(), prefix) == 0) return arg.substr(prefix.size());
    return std::string();
}
