/*
 * The same binary plays both sides. The parent points the sanitizers' variables into a scratch
 * folder, starts the child with that folder as its --reports argument and waits. In the child, a
 * global test environment leaves the process id there before the tests run, and the parent needs
 * that id to find the reports.
 */
#include "StopChild.h"

#include <cstdio>
#include <cstdlib>
#include <list>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "FileBytes.h"
#include "ScratchFolder.h"
#include "platform/FileSystem.h"
#include "platform/Module.h"
#include "platform/Process.h"

namespace
{
// putenv keeps the text itself: every text given to it stays alive.
void SetEnvironment(const std::string& name, const std::string& value)
{
    // A list never moves its strings when it grows; a vector would, leaving the environment with
    // dangling text.
    static std::list<std::string> s_assignments;
    s_assignments.push_back(name + "=" + value);
    putenv(s_assignments.back().data());
}

// Unset and empty read the same, so a variable that was unset is restored as empty.
std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool Exists(const std::string& path)
{
    platform::PathStatus status;
    return platform::QueryPath(path.c_str(), status);
}

const char* const kSanitizers[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"};

// A child tells its process id, which the sanitizers put into their file names.
class ChildIdentity : public testing::Environment
{
public:
    void SetUp() override
    {
        const std::string folder = ChildArgument("reports");
        if (!folder.empty() && !WriteFileBytes(folder + platform::PathSeparator() + "pid",
                                               std::to_string(platform::ProcessId())))
            std::printf("cannot write the process id into %s\n", folder.c_str());
    }
};
[[maybe_unused]] const testing::Environment* const g_identity =
    testing::AddGlobalTestEnvironment(new ChildIdentity);
} // namespace

ChildResult RunChild(const std::string& filter, const std::vector<std::string>& args, uint32_t limitMs)
{
    ChildResult result;
    ScratchFolder reports("stop-child");
    std::string saved[3];
    for (int i = 0; i < 3; ++i)
    {
        saved[i] = Environment(kSanitizers[i]);
        const std::string path = reports.File(std::string("report-") + kSanitizers[i]);
        // Options already set are kept: "a=1" becomes "a=1:log_path=...".
        SetEnvironment(kSanitizers[i], (saved[i].empty() ? "" : saved[i] + ":") + "log_path=" + path);
    }
    std::vector<std::string> words = args;
    words.push_back("--reports=" + reports.Path());
    ChildProcess child;
    // A child that could not be started keeps code -1, like one killed at the limit.
    if (child.Start(filter, words)) result.code = child.Wait(limitMs * ORV_STOP_TIME_SCALE);
    for (int i = 0; i < 3; ++i)
        SetEnvironment(kSanitizers[i], saved[i]);
    // The sanitizers add the process id to the file name.
    const std::string pid = ReadFileBytes(reports.File("pid"));
    for (const char* name : kSanitizers)
    {
        // Process id 4711 gives report-ASAN_OPTIONS.4711; without an id no report is looked up.
        const std::string file = reports.File(std::string("report-") + name + "." + pid);
        if (!pid.empty() && Exists(file)) result.reports += ReadFileBytes(file);
    }
    return result;
}

void ChildProgress(const std::string& line)
{
    std::printf("[child] %s\n", line.c_str());
    std::fflush(stdout);
}
