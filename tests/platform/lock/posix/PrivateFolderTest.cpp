// The Linux lock folder: private to the user or refused, and lock file names that stay inside it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "PosixApi.h"
#include "PrivateFolder.h"
#include "ScratchFolder.h"

using platform::posix::EnsurePrivateFolder;

namespace
{
mode_t ModeOf(const std::string& path)
{
    struct stat st
    {
    };
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}
} // namespace

TEST(PrivateFolder, CreatesWithOwnerOnlyAccess)
{
    ScratchFolder scratch("private");
    const std::string folder = scratch.File("locks");
    const mode_t old = umask(0077 | 0200); // even a umask that takes the owner's write bit away
    const bool made = EnsurePrivateFolder(folder);
    umask(old);
    ASSERT_TRUE(made);
    EXPECT_EQ(0700u, ModeOf(folder));
    EXPECT_TRUE(EnsurePrivateFolder(folder)); // already there and private
}

TEST(PrivateFolder, RefusesWhatOthersCouldTouch)
{
    ScratchFolder scratch("private");
    const std::string open = scratch.File("open");
    ASSERT_EQ(0, mkdir(open.c_str(), 0700));
    ASSERT_EQ(0, chmod(open.c_str(), 0755));
    EXPECT_FALSE(EnsurePrivateFolder(open)); // readable by group and others

    const std::string target = scratch.File("target");
    ASSERT_TRUE(EnsurePrivateFolder(target));
    const std::string link = scratch.File("link");
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    EXPECT_FALSE(EnsurePrivateFolder(link)); // a link, even to a private folder

    const std::string file = scratch.File("file");
    if (FILE* f = fopen(file.c_str(), "w")) fclose(f);
    EXPECT_FALSE(EnsurePrivateFolder(file));
    EXPECT_FALSE(EnsurePrivateFolder(""));
}

TEST(PrivateFolder, LockFolderPrefersAPrivateRuntimeFolder)
{
    ScratchFolder scratch("private");
    const char* saved = getenv("XDG_RUNTIME_DIR");
    const std::string restore = saved ? saved : "";
    const std::string runtime = scratch.File("runtime");
    ASSERT_EQ(0, mkdir(runtime.c_str(), 0700));

    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    EXPECT_EQ(runtime + "/orvsock", platform::posix::LockFolder());
    EXPECT_EQ(0700u, ModeOf(runtime + "/orvsock"));

    // A runtime folder others may enter is not used.
    chmod(runtime.c_str(), 0755);
    const std::string fallback = "/tmp/orvsock-" + std::to_string(geteuid());
    EXPECT_EQ(fallback, platform::posix::LockFolder());
    setenv("XDG_RUNTIME_DIR", "relative", 1);
    EXPECT_EQ(fallback, platform::posix::LockFolder());

    if (saved)
        setenv("XDG_RUNTIME_DIR", restore.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
}

TEST(PrivateFolder, LockFileNamesStayInTheFolder)
{
    const struct
    {
        const char* name;
        const char* file;
    } cases[] = {
        {"QURO_LOG_LOCK", "/f/QURO_LOG_LOCK.lock"},
        {"9DDD56D8-802D-4C83-AB77-45DFC0F282F6-1234", "/f/9DDD56D8-802D-4C83-AB77-45DFC0F282F6-1234.lock"},
        {"../up", "/f/..%2Fup.lock"},
        {"Global\\x y", "/f/Global%5Cx%20y.lock"},
        {"..", "/f/...lock"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.file, platform::posix::LockFilePath("/f", c.name)) << c.name;
}
