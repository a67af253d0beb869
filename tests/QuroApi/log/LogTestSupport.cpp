/*
 * Sets up and clears the state that the log tests share: the one CQuroLog instance, the scratch
 * folder and the probe library beside the test binary. SetUp removes a stale probe before it opens
 * the log, because a probe found by Open turns file output off. TearDown closes the log and drops
 * the module override, so neither reaches the next test.
 */
#include "LogTestSupport.h"

#include <cstdio>

#include "platform/FileSystem.h"
#include "platform/Module.h"

std::vector<std::string> SplitCrLf(const std::string& bytes)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // A CR or LF on its own does not end a line, so a badly stored line end stays visible in the
    // piece.
    for (size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(bytes.substr(start, end - start));
    if (start < bytes.size()) lines.push_back(bytes.substr(start));
    return lines;
}

void WriteLine(unsigned level, const char* className, const char* function, int line, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    CQuroLog::Instance().WriteV(level, className, function, line, format, args);
    va_end(args);
}

std::string ProbeLibraryInPlace::PlacedPath()
{
    return TestBinaryFolder() + platform::PathSeparator() + "QXLog.dll";
}

void ProbeLibraryInPlace::RemoveStale()
{
    platform::RemoveFile(PlacedPath().c_str());
    std::remove("QXLog.ran");
}

ProbeLibraryInPlace::ProbeLibraryInPlace()
{
    RemoveStale();
    const char sep = platform::PathSeparator();
    const std::string built = ReadFileBytes(TestBinaryFolder() + sep + "probe" + sep + "QXLog.dll");
    // Without a built probe m_placed stays false, and the test that needs it fails on Placed().
    if (built.empty()) return;
    EXPECT_TRUE(WriteFileBytes(PlacedPath(), built)) << PlacedPath();
    m_placed = PathExists(PlacedPath());
}

ProbeLibraryInPlace::~ProbeLibraryInPlace()
{
    RemoveStale();
}

void LogFileTest::SetUp()
{
    ProbeLibraryInPlace::RemoveStale();
    Reopen(CQuroLog::kDefaultSizeLimit);
}

void LogFileTest::TearDown()
{
    Log().Close();
    Log().SetModuleFileOverride("");
}

void LogFileTest::Reopen(int64_t sizeLimit)
{
    // The 1 switches file output on.
    ASSERT_EQ(1, Log().Open(m_folder.Path().c_str(), "QuroLog", 1, sizeLimit));
    ASSERT_EQ(1, Log().IsFileOutput());
}
