// The log file on Linux, where the module's folder may be open to other users: a file made anew
// after a rotation keeps the permissions of the one it replaces, and a file that is not a
// regular file of ours, or that others may write, is never written (and said so once).

#include "../LogTestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace
{
mode_t ModeOf(const std::string& path)
{
    struct stat st
    {
    };
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Sets the process's umask for a scope.
class Umask
{
public:
    explicit Umask(mode_t mask) : m_old(umask(mask)) {}
    ~Umask() { umask(m_old); }

private:
    mode_t m_old;
};

// What the process writes on its standard error stream while one of these lives.
class StderrCapture
{
public:
    explicit StderrCapture(const std::string& file) : m_file(file)
    {
        std::fflush(stderr);
        m_saved = dup(2);
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
    }
    ~StderrCapture() { Stop(); }
    std::string Stop()
    {
        if (m_saved >= 0)
        {
            std::fflush(stderr);
            dup2(m_saved, 2);
            close(m_saved);
            m_saved = -1;
        }
        return ReadFileBytes(m_file);
    }

private:
    std::string m_file;
    int m_saved = -1;
};

size_t Count(const std::string& text, const std::string& piece)
{
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}
} // namespace

TEST_F(LogFileTest, AFileMadeAfterARotationKeepsThePermissionsOfTheOneItReplaces)
{
    const struct
    {
        mode_t mode;
        mode_t mask; // the process's umask meanwhile
        mode_t kept; // the new file's permissions
    } cases[] = {
        {0600, 022, 0600}, // the default umask would give 0644
        {0640, 077, 0640}, // nor may a stricter umask take bits away
        {0604, 022, 0604},
        {0644, 0, 0644},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.mode));
        Umask mask(c.mask);
        RemoveTree(LogPath());
        RemoveTree(LogPath() + ".1");
        ASSERT_TRUE(WriteFileBytes(LogPath(), ""));
        ASSERT_EQ(0, chmod(LogPath().c_str(), c.mode));
        Reopen(30);
        QLOG_RAW("C::F", "%s", std::string(40, 'r').c_str()); // past the limit: rotated
        ASSERT_FALSE(PathExists(LogPath()));
        EXPECT_EQ(c.mode, ModeOf(LogPath() + ".1"));
        QLOG_RAW("C::F", "after");
        EXPECT_EQ("after\r\n", ReadLog());
        EXPECT_EQ(c.kept, ModeOf(LogPath()));
    }

    // Without a file it replaces (removed by hand), a new file is the owner's alone.
    Umask mask(022);
    RemoveTree(LogPath());
    RemoveTree(LogPath() + ".1");
    Reopen(CQuroLog::kDefaultSizeLimit);
    QLOG_RAW("C::F", "fresh");
    EXPECT_EQ("fresh\r\n", ReadLog());
    EXPECT_EQ(0600u, ModeOf(LogPath()));
}

TEST_F(LogFileTest, AFileThatIsNotOursAloneIsNeitherWrittenNorRotated)
{
    const std::string target = m_folder.File("elsewhere");
    struct Case
    {
        const char* name;
        const char* reason; // the refusal's words on the standard error stream
        // Places what stands under the log's name; false: the case cannot be made here.
        std::function<bool(const std::string& log)> place;
    };
    const Case cases[] = {
        {"a link to a file of ours", "not a regular file",
         [&](const std::string& log) { return symlink(target.c_str(), log.c_str()) == 0; }},
        {"a link to nowhere", "not a regular file",
         [&](const std::string& log) { return symlink((target + ".none").c_str(), log.c_str()) == 0; }},
        {"writable by all", "writable by its group or by other users",
         [](const std::string& log)
         { return WriteFileBytes(log, "planted\n") && chmod(log.c_str(), 0666) == 0; }},
        {"writable by the group", "writable by its group or by other users",
         [](const std::string& log)
         { return WriteFileBytes(log, "planted\n") && chmod(log.c_str(), 0620) == 0; }},
        {"another user's", "owned by another user",
         [](const std::string& log) {
             return geteuid() == 0 && WriteFileBytes(log, "planted\n") &&
                    chown(log.c_str(), 65534, 65534) == 0;
         }},
        {"a pipe without a reader", "not a regular file",
         [](const std::string& log) { return mkfifo(log.c_str(), 0600) == 0; }},
        {"a folder", "not a regular file",
         [](const std::string& log) { return mkdir(log.c_str(), 0700) == 0; }},
    };
    int made = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RemoveTree(LogPath());
        RemoveTree(LogPath() + ".1");
        ASSERT_TRUE(WriteFileBytes(target, "theirs\n"));
        if (!c.place(LogPath())) continue; // another owner takes root
        ++made;
        struct stat before
        {
        };
        ASSERT_EQ(0, lstat(LogPath().c_str(), &before));

        StderrCapture capture(m_folder.File("stderr"));
        Reopen(0); // any size is the limit: a file that was written would be rotated
        QLOG_RAW("C::F", "line one");
        QLOG(LOG_ERROR, "C::F", "line two");
        const std::string said = capture.Stop();

        struct stat after
        {
        };
        ASSERT_EQ(0, lstat(LogPath().c_str(), &after)) << "the refused file was moved";
        EXPECT_EQ(before.st_ino, after.st_ino);
        EXPECT_EQ(before.st_size, after.st_size);
        EXPECT_FALSE(PathExists(LogPath() + ".1"));
        EXPECT_EQ("theirs\n", ReadFileBytes(target));
        EXPECT_FALSE(PathExists(target + ".none")) << "made through a link";
        EXPECT_EQ(1u, Count(said, LogPath() + " is not written: ")) << said;
        EXPECT_EQ(1u, Count(said, c.reason)) << said;
    }
    EXPECT_GE(made, 6);

    // Once the file is ours alone again, lines reach it.
    RemoveTree(LogPath());
    ASSERT_TRUE(WriteFileBytes(LogPath(), ""));
    ASSERT_EQ(0, chmod(LogPath().c_str(), 0600));
    Reopen(CQuroLog::kDefaultSizeLimit);
    QLOG_RAW("C::F", "ours");
    EXPECT_EQ("ours\r\n", ReadLog());
}
