// Threads and processes that write the same log at once produce whole lines only.

#include "LogTestSupport.h"

#include <cstdio>
#include <map>
#include <thread>

#include "ChildProcess.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"

namespace
{
// Long lines: the runtime writes them to the file in several pieces, which would interleave
// without the lock.
constexpr int kPayload = 12000;

void WriteTaggedLines(char tag, int count)
{
    const std::string payload(kPayload, tag);
    for (int i = 0; i < count; ++i)
        LogWrite(LOG_TRACE, __FILE__, "CWriter::Run", 1, "W%c #%04d %s", tag, i, payload.c_str());
}

bool WaitForFile(const std::string& path, uint32_t ms)
{
    for (uint32_t start = platform::TickCount(); platform::TickCount() - start < ms;)
    {
        if (PathExists(path)) return true;
        platform::SleepMs(2);
    }
    return false;
}

// Every line of the file is one whole tagged line, and each tag's lines come in order; returns
// how many lines each tag got into the file.
std::map<char, int> CheckWholeLines(const std::string& bytes)
{
    std::map<char, int> counts;
    std::map<char, int> last;
    EXPECT_EQ("\r\n", bytes.substr(bytes.size() < 2 ? 0 : bytes.size() - 2));
    for (const std::string& line : SplitCrLf(bytes))
    {
        // "...]: W" tag " #" 4 digits " " payload
        const size_t at = line.find("]: W");
        if (at == std::string::npos || line.size() != at + 12 + kPayload)
        {
            ADD_FAILURE() << "broken line of " << line.size() << " bytes: " << line.substr(0, 120);
            continue;
        }
        const char tag = line[at + 4];
        int sequence = -1;
        EXPECT_EQ(1, std::sscanf(line.c_str() + at + 5, " #%4d", &sequence));
        EXPECT_EQ(std::string(kPayload, tag), line.substr(at + 12)) << "mixed payload in a line of " << tag;
        if (last.count(tag))
        {
            EXPECT_GT(sequence, last[tag]) << "out of order: " << tag;
        }
        last[tag] = sequence;
        ++counts[tag];
    }
    return counts;
}
} // namespace

TEST_F(LogFileTest, ThreadsWriteWholeLines)
{
    std::vector<std::thread> writers;
    for (char tag : {'a', 'b', 'c', 'd'})
        writers.emplace_back(WriteTaggedLines, tag, 50);
    for (std::thread& writer : writers)
        writer.join();
    const std::map<char, int> counts = CheckWholeLines(ReadLog());
    EXPECT_EQ(4u, counts.size());
}

// Run only as a child of the test below: opens the log in --log-dir, waits for the go file and
// writes --lines lines tagged --tag.
TEST(LogChild, DISABLED_WriteTaggedLines)
{
    const std::string folder = ChildArgument("log-dir");
    const std::string tag = ChildArgument("tag");
    ASSERT_FALSE(folder.empty());
    ASSERT_EQ(1u, tag.size());
    ASSERT_EQ(1, LogOpen(folder.c_str()));
    EXPECT_TRUE(WriteFileBytes(folder + platform::PathSeparator() + "ready-" + tag, ""));
    ASSERT_TRUE(WaitForFile(folder + platform::PathSeparator() + "go", 30000));
    WriteTaggedLines(tag[0], std::stoi(ChildArgument("lines")));
    CQuroLog::Instance().Close();
}

TEST_F(LogFileTest, TwoProcessesWriteWholeLines)
{
    const int lines = 150;
    ChildProcess first, second;
    const std::vector<std::string> common = {"--log-dir=" + m_folder.Path(),
                                             "--lines=" + std::to_string(lines)};
    std::vector<std::string> a = common, b = common;
    a.push_back("--tag=p");
    b.push_back("--tag=q");
    ASSERT_TRUE(first.Start("LogChild.DISABLED_WriteTaggedLines", a));
    ASSERT_TRUE(second.Start("LogChild.DISABLED_WriteTaggedLines", b));
    EXPECT_TRUE(WaitForFile(m_folder.File("ready-p"), 30000));
    EXPECT_TRUE(WaitForFile(m_folder.File("ready-q"), 30000));
    EXPECT_TRUE(WriteFileBytes(m_folder.File("go"), ""));
    EXPECT_EQ(0, first.Wait(60000));
    EXPECT_EQ(0, second.Wait(60000));

    std::map<char, int> counts = CheckWholeLines(ReadLog());
    // Lines may be dropped when the lock is busy for more than 5 ms, but both got through.
    EXPECT_EQ(1u, counts.count('p'));
    EXPECT_EQ(1u, counts.count('q'));
    std::printf("lines in the file: p %d, q %d of %d each\n", counts['p'], counts['q'], lines);
}
