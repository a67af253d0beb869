// Rotation: once an append leaves the file at the size limit or above, it becomes backup 1 and
// the older backups move up one number; number 10 is the oldest kept.

#include "LogTestSupport.h"

#include "platform/FileSystem.h"

namespace
{
std::string Backup(const std::string& path, int n)
{
    return path + "." + std::to_string(n);
}
} // namespace

TEST_F(LogFileTest, RotatesAtTheLimitAndKeepsTenBackups)
{
    for (int n = 1; n <= 10; ++n)
        EXPECT_TRUE(WriteFileBytes(Backup(LogPath(), n), "old" + std::to_string(n)));
    const std::string line = std::string(40, 'a') + "\r\n"; // 42 bytes in the file
    Reopen(100);

    QLOG_RAW("C::F", "%s", std::string(40, 'a').c_str());
    QLOG_RAW("C::F", "%s", std::string(40, 'a').c_str());
    EXPECT_EQ(line + line, ReadLog()); // 84 bytes: below the limit
    EXPECT_EQ("old1", ReadFileBytes(Backup(LogPath(), 1)));

    QLOG_RAW("C::F", "%s", std::string(40, 'a').c_str()); // 126 bytes: rotated
    EXPECT_FALSE(PathExists(LogPath()));
    EXPECT_EQ(line + line + line, ReadFileBytes(Backup(LogPath(), 1)));
    for (int n = 2; n <= 10; ++n)
        EXPECT_EQ("old" + std::to_string(n - 1), ReadFileBytes(Backup(LogPath(), n))) << n;
    EXPECT_FALSE(PathExists(Backup(LogPath(), 11)));

    QLOG_RAW("C::F", "fresh");
    EXPECT_EQ("fresh\r\n", ReadLog()); // the next line starts a new file
}

TEST_F(LogFileTest, RotationBoundaryAndFirstBackup)
{
    const std::string text(20, 'b'); // 22 bytes in the file
    const struct
    {
        int64_t limit;
        bool rotated;
    } cases[] = {{21, true}, {22, true}, {23, false}, {0, true}};
    for (const auto& c : cases)
    {
        platform::RemoveFile(LogPath().c_str());
        platform::RemoveFile(Backup(LogPath(), 1).c_str());
        Reopen(c.limit);
        QLOG_RAW("C::F", "%s", text.c_str());
        EXPECT_EQ(!c.rotated, PathExists(LogPath())) << c.limit;
        EXPECT_EQ(c.rotated, PathExists(Backup(LogPath(), 1))) << c.limit;
        EXPECT_FALSE(PathExists(Backup(LogPath(), 2))) << c.limit; // nothing to move up
    }
}

TEST_F(LogFileTest, LeveledLinesRotateToo)
{
    Reopen(150);
    LogWrite(LOG_TRACE, __FILE__, "C::F", 1, "first"); // about 100 bytes
    EXPECT_TRUE(PathExists(LogPath()));
    LogWrite(LOG_TRACE, __FILE__, "C::F", 1, "second");
    EXPECT_FALSE(PathExists(LogPath()));
    const std::vector<std::string> lines = SplitCrLf(ReadFileBytes(Backup(LogPath(), 1)));
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(std::string::npos, lines[1].find("]: second"));
}
