// Child processes (arguments that arrive whole, exit codes, the kill after a time-out) and the
// removal of folder trees.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "platform/ChildProcess.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Module.h"

namespace
{
// Arguments a command line could split or change: blanks, quotes, backslashes before a quote
// or at the end, and an empty one.
const std::vector<std::string> kAwkward = {
    "plain", "with blank",    "quote\"inside",         "trailing\\", "C:\\dir with blank\\",
    "",      "back\\\"quote", "two\\\\\\\"quotes\"\"", "tab\there",
};
constexpr const char* kMarker = "--awkward-follows";
constexpr int kArgumentsMatched = 40;
constexpr int kArgumentsDiffer = 41;

// The running test binary, asked to run only the child test of filter.
std::vector<std::string> ChildOf(const std::string& filter)
{
    return {"--gtest_filter=" + filter, "--gtest_also_run_disabled_tests", "--gtest_brief=1"};
}

bool Exists(const std::string& path)
{
    platform::PathStatus status;
    return platform::QueryPath(path.c_str(), status);
}

void Touch(const std::string& path)
{
    if (std::FILE* file = std::fopen(path.c_str(), "wb")) std::fclose(file);
}
} // namespace

// Run only as a child: ends with kArgumentsMatched when the arguments after kMarker are kAwkward.
TEST(ProcessChild, DISABLED_CompareArguments)
{
    const std::vector<std::string>& argv = testing::internal::GetArgvs();
    std::vector<std::string> seen;
    bool after = false;
    for (const std::string& arg : argv)
    {
        if (after) seen.push_back(arg);
        if (arg == kMarker) after = true;
    }
    std::exit(seen == kAwkward ? kArgumentsMatched : kArgumentsDiffer);
}

// Run only as a child: ends with the exit code of --code.
TEST(ProcessChild, DISABLED_ExitWith)
{
    const std::string prefix = "--code=";
    for (const std::string& arg : testing::internal::GetArgvs())
        if (arg.compare(0, prefix.size(), prefix) == 0) std::exit(std::atoi(arg.c_str() + prefix.size()));
    std::exit(99);
}

// Run only as a child: runs far longer than any wait of the parent.
TEST(ProcessChild, DISABLED_Linger)
{
    for (int i = 0; i < 600; ++i)
        platform::SleepMs(100);
}

TEST(ChildProcess, EveryArgumentArrivesWhole)
{
    std::vector<std::string> args = ChildOf("ProcessChild.DISABLED_CompareArguments");
    args.push_back(kMarker);
    args.insert(args.end(), kAwkward.begin(), kAwkward.end());
    platform::ChildProcess child;
    ASSERT_TRUE(child.Start(platform::ProcessFilePath(), args));
    EXPECT_EQ(kArgumentsMatched, child.Wait(30000));
    EXPECT_FALSE(child.Running());
}

TEST(ChildProcess, ExitCodeComesBack)
{
    for (int code : {0, 3, 77})
    {
        std::vector<std::string> args = ChildOf("ProcessChild.DISABLED_ExitWith");
        args.push_back("--code=" + std::to_string(code));
        platform::ChildProcess child;
        ASSERT_TRUE(child.Start(platform::ProcessFilePath(), args));
        EXPECT_EQ(code, child.Wait(30000)) << code;
        EXPECT_EQ(-1, child.Wait(0)) << "reaped once, nothing left to wait for";
    }
}

TEST(ChildProcess, ChildThatOutlivesTheWaitIsKilled)
{
    platform::ChildProcess child;
    ASSERT_TRUE(child.Start(platform::ProcessFilePath(), ChildOf("ProcessChild.DISABLED_Linger")));
    EXPECT_TRUE(child.Running());
    EXPECT_FALSE(child.Start(platform::ProcessFilePath(), ChildOf("ProcessChild.DISABLED_Linger")))
        << "one child per object";
    const uint32_t start = platform::TickCount();
    EXPECT_EQ(-1, child.Wait(200));
    EXPECT_LT(platform::TickCount() - start, 30000u);
    EXPECT_FALSE(child.Running());
    // The object can start again once the first child is gone.
    ASSERT_TRUE(child.Start(platform::ProcessFilePath(), ChildOf("ProcessChild.DISABLED_ExitWith")));
    EXPECT_EQ(99, child.Wait(30000));
}

TEST(ChildProcess, StartOfAMissingFileFails)
{
    ScratchFolder scratch("process");
    platform::ChildProcess child;
    EXPECT_FALSE(child.Start(scratch.File("missing"), {}));
    EXPECT_FALSE(child.Running());
    EXPECT_EQ(-1, child.Wait(0));
}

TEST(RemoveTree, RemovesFoldersFilesAndNestedFolders)
{
    ScratchFolder scratch("tree");
    const std::string root = scratch.File("root");
    std::string deep = root;
    ASSERT_TRUE(platform::MakeDirectory(root.c_str()));
    for (const char* name : {"a", "b", "c"})
    {
        deep += platform::PathSeparator();
        deep += name;
        ASSERT_TRUE(platform::MakeDirectory(deep.c_str()));
        Touch(deep + platform::PathSeparator() + "file.txt");
    }
    ASSERT_TRUE(platform::MakeDirectory((root + platform::PathSeparator() + "empty").c_str()));
    Touch(root + platform::PathSeparator() + "top.txt");

    EXPECT_TRUE(platform::RemoveTree(root.c_str()));
    EXPECT_FALSE(Exists(root));
    EXPECT_TRUE(Exists(scratch.Path())) << "only the tree itself goes";

    const std::string file = scratch.File("single.txt");
    Touch(file);
    EXPECT_TRUE(platform::RemoveTree(file.c_str()));
    EXPECT_FALSE(Exists(file));

    EXPECT_TRUE(platform::RemoveTree(scratch.File("missing").c_str())) << "nothing there is nothing left";
    EXPECT_TRUE(platform::RemoveTree(""));
    EXPECT_TRUE(Exists(scratch.Path()));
}
