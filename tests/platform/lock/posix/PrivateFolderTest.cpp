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
// Uses lstat, so a symbolic link is judged by its own mode and not its target's. A path that can't
// be read gives 0, which can never equal the 0700 the tests expect.
mode_t ModeOf(const std::string& path)
{
    struct stat st
    {
    };
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}
} // namespace

// The umask here is 0277, so a plain mkdir with 0700 would leave 0500. The test passes only if the
// folder ends at 0700 whatever the umask.
TEST(PrivateFolder, CreatesWithOwnerOnlyAccess)
{
    ScratchFolder scratch("private");
    const std::string folder = scratch.File("locks");
    const mode_t old = umask(0077 | 0200); // even a umask that takes the owner's write bit away
    const bool made = EnsurePrivateFolder(folder);
    // The umask belongs to the whole process, so it is put back before an assertion can leave the
    // test.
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
    // mkdir's mode is filtered by the umask; chmod sets exactly 0755.
    ASSERT_EQ(0, chmod(open.c_str(), 0755));
    EXPECT_FALSE(EnsurePrivateFolder(open)); // readable by group and others

    const std::string target = scratch.File("target");
    // The target must be acceptable by itself, so that the refusal below can only come from the
    // link.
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
    // Copied because a later setenv may invalidate the pointer from getenv. After that, saved only
    // tells whether the variable was set.
    const std::string restore = saved ? saved : "";
    const std::string runtime = scratch.File("runtime");
    ASSERT_EQ(0, mkdir(runtime.c_str(), 0700));

    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    EXPECT_EQ(runtime + "/orvsock", platform::posix::LockFolder());
    EXPECT_EQ(0700u, ModeOf(runtime + "/orvsock"));

    // A runtime folder others may enter is not used.
    chmod(runtime.c_str(), 0755);
    // For effective user id 1000 this is /tmp/orvsock-1000, a real path outside the scratch
    // folder.
    const std::string fallback = "/tmp/orvsock-" + std::to_string(geteuid());
    EXPECT_EQ(fallback, platform::posix::LockFolder());
    setenv("XDG_RUNTIME_DIR", "relative", 1);
    EXPECT_EQ(fallback, platform::posix::LockFolder());

    // An unset variable is unset again, not left empty. The checks since the first setenv are
    // EXPECTs, which don't return, so this is always reached.
    if (saved)
        setenv("XDG_RUNTIME_DIR", restore.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
}

// Each row puts something at the shared path, then checks which folder is chosen: shared first,
// then the cache, then .cache under home, or none.
TEST(PrivateFolder, AFolderAnotherUserTookUnderTmpGivesWayToOneInTheUsersCache)
{
    ScratchFolder scratch("private");
    const std::string shared = scratch.File("shared");
    const std::string cache = scratch.File("cache");
    const std::string home = scratch.File("home");
    const std::string elsewhere = scratch.File("elsewhere");
    ASSERT_EQ(0, mkdir(cache.c_str(), 0700));
    ASSERT_EQ(0, mkdir(home.c_str(), 0700));
    ASSERT_EQ(0, mkdir(elsewhere.c_str(), 0700));

    struct Case
    {
        const char* name;
        // Prepares the folder under /tmp as someone else left it; false: skip the case.
        bool (*takeShared)(const std::string& shared, const std::string& elsewhere);
        // A label, not a path: the loop turns it into the scratch cache folder, or passes null on.
        const char* cacheHome; // "cache", "open cache" or null
        bool openHome;
        const char* expected; // "shared", "cache", "home" or "" (none)
    };
    // The lambdas capture nothing, so they convert to plain function pointers. Those that make an
    // open folder call chmod after mkdir because the umask would trim 0777.
    static const Case cases[] = {
        {"free", [](const std::string&, const std::string&) { return true; }, "cache", false, "shared"},
        {"open to others",
         [](const std::string& p, const std::string&)
         { return mkdir(p.c_str(), 0777) == 0 && chmod(p.c_str(), 0777) == 0; },
         "cache", false, "cache"},
        {"made by another user",
         [](const std::string& p, const std::string&)
         { return geteuid() == 0 && mkdir(p.c_str(), 0700) == 0 && chown(p.c_str(), 65534, 65534) == 0; },
         "cache", false, "cache"},
        {"a link to a private folder",
         [](const std::string& p, const std::string& e) { return symlink(e.c_str(), p.c_str()) == 0; },
         "cache", false, "cache"},
        {"a file",
         [](const std::string& p, const std::string&)
         {
             FILE* f = fopen(p.c_str(), "w");
             return f && fclose(f) == 0;
         },
         nullptr, false, "home"},
        {"open, cache open to others",
         [](const std::string& p, const std::string&)
         { return mkdir(p.c_str(), 0777) == 0 && chmod(p.c_str(), 0777) == 0; },
         "open cache", false, "home"},
        {"open, home open to others",
         [](const std::string& p, const std::string&)
         { return mkdir(p.c_str(), 0777) == 0 && chmod(p.c_str(), 0777) == 0; },
         nullptr, true, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The cases share these folders. A leftover at the shared path would make the next mkdir
        // or symlink fail, and that case would be skipped without a word.
        RemoveTree(shared);
        RemoveTree(cache + "/orvsock");
        RemoveTree(home + "/.cache");
        chmod(cache.c_str(), 0700);
        chmod(home.c_str(), c.openHome ? 0777 : 0700);
        if (!c.takeShared(shared, elsewhere)) continue; // another user needs root to stand in for
        const std::string cacheHome = c.cacheHome ? cache : "";
        if (c.cacheHome && std::string(c.cacheHome) == "open cache") chmod(cache.c_str(), 0777);

        std::string refusal;
        const std::string chosen = platform::posix::ChooseLockFolder(
            nullptr, shared, c.cacheHome ? cacheHome.c_str() : nullptr, home, &refusal);
        // For "a file", cacheHome is null, so home/.cache/orvsock is expected. The loop removed
        // .cache, so both levels have to be created.
        const std::string expected = std::string(c.expected) == "shared"  ? shared
                                     : std::string(c.expected) == "cache" ? cache + "/orvsock"
                                     : std::string(c.expected) == "home"  ? home + "/.cache/orvsock"
                                                                          : "";
        EXPECT_EQ(expected, chosen);
        // An empty result means every candidate was refused, as when home is open too; there is no
        // mode to check then.
        if (!chosen.empty())
        {
            EXPECT_EQ(0700u, ModeOf(chosen));
        }
        if (std::string(c.expected) == "shared")
        {
            EXPECT_TRUE(refusal.empty()) << refusal;
        }
        else
        {
            // Position 0 means the text begins with the shared path, so the first refusal is
            // reported even when a later folder was taken.
            EXPECT_EQ(0u, refusal.find(shared + ": ")) << refusal;
        }
    }
    chmod(home.c_str(), 0700);
    chmod(cache.c_str(), 0700);
}

TEST(PrivateFolder, ARefusedFolderInTheRuntimeFolderGivesWayAsOneUnderTmpDoes)
{
    ScratchFolder scratch("private");
    const std::string runtime = scratch.File("runtime");
    const std::string shared = scratch.File("shared");
    const std::string home = scratch.File("home");
    const std::string elsewhere = scratch.File("elsewhere");
    ASSERT_EQ(0, mkdir(runtime.c_str(), 0700));
    ASSERT_EQ(0, mkdir(home.c_str(), 0700));
    ASSERT_EQ(0, mkdir(elsewhere.c_str(), 0700));
    const std::string inRuntime = runtime + "/orvsock";

    struct Case
    {
        const char* name;
        // Leaves the folder in the runtime folder as it was found; false: skip the case.
        bool (*take)(const std::string& folder, const std::string& elsewhere);
        const char* why; // the refusal's words after the folder's name
    };
    static const Case cases[] = {
        {"open to others",
         [](const std::string& p, const std::string&)
         { return mkdir(p.c_str(), 0700) == 0 && chmod(p.c_str(), 0777) == 0; },
         ": open to other users"},
        {"made by another user",
         [](const std::string& p, const std::string&)
         { return geteuid() == 0 && mkdir(p.c_str(), 0700) == 0 && chown(p.c_str(), 65534, 65534) == 0; },
         ": made by user 65534"},
        {"a link to a private folder",
         [](const std::string& p, const std::string& e) { return symlink(e.c_str(), p.c_str()) == 0; },
         ": not a folder"},
        {"a file",
         [](const std::string& p, const std::string&)
         {
             FILE* f = fopen(p.c_str(), "w");
             return f && fclose(f) == 0;
         },
         ": not a folder"},
    };
    int made = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RemoveTree(inRuntime);
        RemoveTree(shared);
        if (!c.take(inRuntime, elsewhere)) continue; // another user needs root to stand in for
        ++made;
        std::string refusal;
        EXPECT_EQ(shared,
                  platform::posix::ChooseLockFolder(runtime.c_str(), shared, nullptr, home, &refusal));
        EXPECT_EQ(0700u, ModeOf(shared));
        EXPECT_EQ(inRuntime + c.why, refusal);

        // And on, as from /tmp, when the one there is refused too.
        RemoveTree(shared);
        ASSERT_EQ(0, mkdir(shared.c_str(), 0700));
        ASSERT_EQ(0, chmod(shared.c_str(), 0777));
        EXPECT_EQ(home + "/.cache/orvsock",
                  platform::posix::ChooseLockFolder(runtime.c_str(), shared, nullptr, home, &refusal));
        EXPECT_EQ(inRuntime + c.why + "; " + shared + ": open to other users", refusal);
        RemoveTree(home + "/.cache");
    }
    EXPECT_GE(made, 3);
}

TEST(PrivateFolder, WhenNoFolderCanBeHadTheRefusalSaysWhyForEach)
{
    ScratchFolder scratch("private");
    const std::string shared = scratch.File("shared");
    const std::string home = scratch.File("home");
    ASSERT_EQ(0, mkdir(shared.c_str(), 0700));
    ASSERT_EQ(0, chmod(shared.c_str(), 0777));
    ASSERT_EQ(0, mkdir(home.c_str(), 0700));
    ASSERT_EQ(0, chmod(home.c_str(), 0777));

    const struct
    {
        const char* name;
        std::string home;
    } cases[] = {
        {"a home open to others", home}, {"no home", ""}, {"a home that is not there", home + "/none"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string refusal;
        EXPECT_EQ("", platform::posix::ChooseLockFolder(nullptr, shared, nullptr, c.home, &refusal));
        EXPECT_EQ(shared + ": open to other users; no cache folder of the user's own (home \"" + c.home +
                      "\" is none)",
                  refusal);
    }
    chmod(home.c_str(), 0700);
}

// Separators and blanks become % and two hex digits, while dots and hyphens stay. "../up" thus
// remains one file name, and ".." with its suffix becomes "...lock", no longer the parent folder.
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
