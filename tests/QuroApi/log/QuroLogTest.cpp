// Opening the log, the gate in front of it, the probe library and the folder tree.

#include "LogTestSupport.h"

#include <atomic>
#include <thread>

#include "platform/FileSystem.h"
#include "platform/Module.h"

namespace
{
int g_evaluated = 0;
// Counts its calls, so a test can tell whether a log macro evaluated its arguments. The value it
// returns also ends up in the message.
int Evaluate()
{
    return ++g_evaluated;
}

std::string Join(const std::string& a, const std::string& b)
{
    return a + platform::PathSeparator() + b;
}
} // namespace

TEST_F(LogFileTest, ClosedLogWritesNothingAndEvaluatesNoArgument)
{
    // SetUp has already opened the log, so it must be closed to test the gate. The counter staying
    // at 0 shows that a closed log costs the caller no argument evaluation, and that a side effect
    // in an argument does not happen then.
    Log().Close();
    EXPECT_FALSE(LogIsOpen());
    g_evaluated = 0;
    QLOG(LOG_ERROR, "C::F", "value %d", Evaluate());
    QLOG_RAW("C::F", "raw %d", 1);
    EXPECT_EQ(0, g_evaluated);
    EXPECT_FALSE(PathExists(LogPath()));

    // With the gate open the same statement evaluates its argument once. The counter goes from 0
    // to 1, and that 1 is the number in the line.
    Reopen(CQuroLog::kDefaultSizeLimit);
    QLOG(LOG_ERROR, "C::F", "value %d", Evaluate());
    EXPECT_EQ(1, g_evaluated);
    EXPECT_NE(std::string::npos, ReadLog().find("]: value 1\r\n"));
}

TEST_F(LogFileTest, LogOpenUsesQuroLogWithTheTenMegabyteLimit)
{
    ASSERT_EQ(1, LogOpen(m_folder.Path().c_str()));
    EXPECT_EQ(LogPath(), Log().FilePath());
    LogWrite(LOG_TRACE, __FILE__, "C::F", 1, "%s", std::string(1000, 'z').c_str());
    EXPECT_TRUE(PathExists(LogPath())); // far below the limit: not rotated
    EXPECT_FALSE(PathExists(LogPath() + ".1"));
}

TEST_F(LogFileTest, OpenCreatesMissingFoldersAndTakesTheName)
{
    // Three levels are missing below the scratch folder, so Open has to create more than the last
    // one.
    const std::string nested = Join(Join(Join(m_folder.Path(), "a"), "b"), "c");
    ASSERT_EQ(1, Log().Open(nested.c_str(), "Other", 1, 1000));
    EXPECT_EQ(Join(nested, "Other.log"), Log().FilePath());
    QLOG_RAW("C::F", "in the new folder");
    EXPECT_EQ("in the new folder\r\n", ReadFileBytes(Join(nested, "Other.log")));

    // An empty name leaves just the extension.
    ASSERT_EQ(1, Log().Open(nested.c_str(), "", 1, 1000));
    EXPECT_EQ(Join(nested, ".log"), Log().FilePath());

    // File output off: open, but nothing reaches the file.
    ASSERT_EQ(1, Log().Open(m_folder.Path().c_str(), "QuroLog", 0, 1000));
    // An open log and file output are separate states: IsOpen reports 1 although the third
    // argument turned the file off.
    EXPECT_EQ(1, Log().IsOpen());
    QLOG_RAW("C::F", "dropped");
    EXPECT_FALSE(PathExists(LogPath()));
}

TEST_F(LogFileTest, FailedOpenLeavesTheGateOpenAndWritesNothing)
{
    const std::string blocker = m_folder.File("a-file");
    EXPECT_TRUE(WriteFileBytes(blocker, "x"));
    // The table below keeps bare pointers into these strings, so they have to live as long as it
    // does.
    const std::string folder = m_folder.Path();
    const std::string relative = Join("relative", "folder");
    const std::string underFile = Join(blocker, "sub");
    const struct
    {
        const char* directory;
        const char* name;
    } cases[] = {
        {nullptr, "QuroLog"},           {folder.c_str(), nullptr}, {"", "QuroLog"},
        {relative.c_str(), "QuroLog"},  // not an absolute path
        {underFile.c_str(), "QuroLog"}, // a file stands where a folder should be
    };
    for (const auto& c : cases)
    {
        const std::string label = c.directory ? c.directory : "(null)";
        // Every round starts from a log that works. The failed Open must therefore switch file
        // output off itself and not leave the earlier file in use.
        Reopen(CQuroLog::kDefaultSizeLimit);
        EXPECT_EQ(0, Log().Open(c.directory, c.name, 1, 1000)) << label;
        EXPECT_EQ(1, Log().IsOpen()) << label;
        EXPECT_EQ(0, Log().IsFileOutput()) << label;
        EXPECT_TRUE(LogIsOpen()) << label;
        g_evaluated = 0;
        QLOG(LOG_ERROR, "C::F", "value %d", Evaluate());
        EXPECT_EQ(1, g_evaluated) << label; // the gate is open: lines are formatted, then dropped
        EXPECT_FALSE(PathExists(LogPath())) << label;
    }
    // A refused relative path must not leave a folder behind in the working directory.
    EXPECT_FALSE(PathExists("relative"));
    EXPECT_FALSE(PathExists(underFile));
}

TEST_F(LogFileTest, LineIsDroppedWhileAnotherHolderKeepsTheLock)
{
    // The name has to be the one the log itself uses, or the two would not exclude each other.
    platform::SystemLock other("QURO_LOG_LOCK");
    // The holder sets 1 once it has the lock, and the test sets 2 to ask for its release. The lock
    // is taken and released on the holder's thread, so the writes below come from a thread that
    // does not own it.
    std::atomic<int> stage{0};
    std::thread holder(
        [&]
        {
            if (!other.TryLock(5000)) return;
            stage = 1;
            while (stage != 2)
                std::this_thread::yield();
            other.Unlock();
            stage = 3;
        });
    while (stage == 0)
        std::this_thread::yield();
    ASSERT_EQ(1, stage.load()) << "the helper thread could not take the lock";
    QLOG_RAW("C::F", "while held");
    LogWrite(LOG_ERROR, __FILE__, "C::F", 1, "while held");
    EXPECT_FALSE(PathExists(LogPath()));
    stage = 2;
    // The join makes sure the lock is free before the last write. The file then holds that line
    // alone, so the two earlier ones were dropped and not kept for later.
    holder.join();
    QLOG_RAW("C::F", "after release");
    EXPECT_EQ("after release\r\n", ReadLog());
}

TEST_F(LogFileTest, ProbeLibraryTurnsFileOutputOffWithoutRunningIt)
{
    ProbeLibraryInPlace probe;
    ASSERT_TRUE(probe.Placed());
    // An empty file is put in place first, so the check below compares the content of a file that
    // exists.
    EXPECT_TRUE(WriteFileBytes(LogPath(), ""));

    EXPECT_EQ(1, LogOpen(m_folder.Path().c_str()));
    EXPECT_EQ(1, Log().IsOpen());
    EXPECT_EQ(0, Log().IsFileOutput());
    LogWrite(LOG_ERROR, __FILE__, "C::F", 1, "formatted and dropped");
    QLOG_RAW("C::F", "dropped too");
    EXPECT_EQ("", ReadLog());
    // The library's start-up code creates this file in the working directory when it is loaded for
    // execution. The probe's constructor removed any older one, so a file found here would come
    // from this test.
    EXPECT_FALSE(PathExists("QXLog.ran")) << "the probe library's code ran";

    // Held until Close, whose result is the platform's for letting go of it.
    EXPECT_NE(0, Log().Close());
    EXPECT_EQ(0, Log().Close());
}

TEST_F(LogFileTest, ProbeLibraryAbsentAfterCloseLetsTheLogWrite)
{
    {
        ProbeLibraryInPlace probe;
        ASSERT_TRUE(probe.Placed());
        ASSERT_EQ(1, LogOpen(m_folder.Path().c_str()));
        ASSERT_EQ(0, Log().IsFileOutput());
        // Close has to come before the end of this block: the log holds the library until then,
        // and the probe's destructor deletes its file.
        Log().Close();
    }
    ASSERT_EQ(1, LogOpen(m_folder.Path().c_str()));
    EXPECT_EQ(1, Log().IsFileOutput());
    QLOG_RAW("C::F", "written");
    EXPECT_EQ("written\r\n", ReadLog());
}

TEST(MakeDirectoryTree, RefusesPathsThatAreNotAbsolute)
{
    const std::string relative = Join("not-absolute", "x");
    // A bare root such as "/" or "C:\" is refused as well, since it names no folder below the
    // root. The same holds for a drive or a server name alone.
    for (const char* path : {"", "/", "C:", "C:\\", "x", "\\\\server", relative.c_str()})
        EXPECT_EQ(0, MakeDirectoryTree(path)) << path;
    EXPECT_EQ(0, MakeDirectoryTree(nullptr));
    EXPECT_FALSE(PathExists("not-absolute"));
}

TEST(MakeDirectoryTree, CreatesEveryMissingLevel)
{
    ScratchFolder folder("mkdirtree");
    const std::string deep = Join(Join(Join(folder.Path(), "one"), "two"), "three");
    EXPECT_EQ(1, MakeDirectoryTree(deep.c_str()));
    platform::PathStatus status;
    ASSERT_TRUE(platform::QueryPath(deep.c_str(), status));
    EXPECT_TRUE(status.isDirectory);
    EXPECT_EQ(1, MakeDirectoryTree(deep.c_str())); // already there

    // A file on the way cannot become a folder.
    const std::string file = folder.File("plain");
    EXPECT_TRUE(WriteFileBytes(file, "x"));
    // Two levels are asked for below the file, so the failure happens on the way and not at the
    // last level.
    EXPECT_EQ(0, MakeDirectoryTree(Join(Join(file, "below"), "more").c_str()));
    // Anything under the path itself counts as done, a file included.
    EXPECT_EQ(1, MakeDirectoryTree(file.c_str()));
}
