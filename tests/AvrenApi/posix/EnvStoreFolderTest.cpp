// The store on Linux: only a folder that no one but the user can write keeps it, and no name in
// it is followed through a link, so that no one else can plant the server the session goes to.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "EnvStore.h"
#include "FileBytes.h"
#include "ScratchFolder.h"
#include "platform/Process.h"

namespace
{
// What another user would leave: a fresh entry naming their own listener.
const char kPlanted[] = "[OrvSock]\nhost=203.0.113.9\nport=6000\ntime=2999-01-01 00:00:00\n";

mode_t ModeOf(const std::string& path)
{
    struct stat st
    {
    };
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

bool IsLink(const std::string& path)
{
    struct stat st
    {
    };
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string Temporary(const std::string& store)
{
    return store + "." + std::to_string(platform::ProcessId()) + ".new";
}
} // namespace

TEST(EnvStoreFolder, AFolderOthersMayWriteKeepsNoStore)
{
    ScratchFolder scratch("store-folder");
    const std::string own = scratch.File("own");
    ASSERT_EQ(0, mkdir(own.c_str(), 0700));
    struct Case
    {
        const char* name;
        // Makes the folder at path; false: the case cannot be made here.
        std::function<bool(const std::string& path)> make;
        bool kept; // whether the folder keeps a store
    };
    const auto withMode = [](mode_t mode)
    {
        return [mode](const std::string& p)
        { return mkdir(p.c_str(), 0700) == 0 && chmod(p.c_str(), mode) == 0; };
    };
    const Case cases[] = {
        {"the user's own", withMode(0700), true},
        {"the user's own, readable by all", withMode(0755), true},
        {"a link to the user's own",
         [&](const std::string& p) { return symlink(own.c_str(), p.c_str()) == 0; }, true},
        {"writable by all", withMode(0777), false},
        {"writable by all, sticky", withMode(01777), false},
        {"writable by the group", withMode(0770), false},
        {"another user's",
         [](const std::string& p)
         { return geteuid() == 0 && mkdir(p.c_str(), 0755) == 0 && chown(p.c_str(), 65534, 65534) == 0; },
         false},
    };
    int made = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string folder = scratch.File("store");
        RemoveTree(folder);
        RemoveTree(own + "/AvrenApi.env");
        if (!c.make(folder)) continue; // another owner takes root
        ++made;
        const std::string file = folder + "/AvrenApi.env";
        ASSERT_TRUE(WriteFileBytes(file, kPlanted));
        CEnvStore store(file);

        CEnvStore::Section keys;
        EXPECT_EQ(c.kept, store.ReadSection("OrvSock", keys));
        EXPECT_EQ(c.kept, store.SetValue("OrvSock", "port", "5000"));
        if (c.kept)
        {
            ASSERT_TRUE(store.ReadSection("OrvSock", keys));
            EXPECT_EQ("5000", keys["port"]);
        }
        else
        {
            EXPECT_TRUE(keys.empty());
            EXPECT_EQ(kPlanted, ReadFileBytes(file)) << "a refused store is left as it is";
            EXPECT_FALSE(PathExists(Temporary(file)));
        }
    }
    EXPECT_GE(made, 6);
}

// The module that asks has no word for a refusal: the store tells it on the standard error
// stream, once per process (a child process here, so that no earlier refusal has been told).
TEST(EnvStoreFolderDeathTest, ARefusedFolderIsToldOnceOnTheStandardErrorStream)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScratchFolder scratch("store-told");
    const std::string folder = scratch.File("store");
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    ASSERT_EQ(0, chmod(folder.c_str(), 0777));
    const std::string file = folder + "/AvrenApi.env";
    EXPECT_EXIT(
        {
            CEnvStore store(file);
            CEnvStore::Section keys;
            const bool read = store.ReadSection("OrvSock", keys);
            const bool written = store.SetValue("OrvSock", "port", "5000");
            std::fprintf(stderr, "end\n");
            std::exit(read || written ? 1 : 0);
        },
        testing::ExitedWithCode(0),
        "^AvrenApi: [^\n]*/store keeps no store: [^\n]*writable by its group or by other users\nend\n$");
}

TEST(EnvStoreFolder, NoNameInTheFolderIsFollowedThroughALink)
{
    ScratchFolder scratch("store-links");
    const std::string folder = scratch.File("store");
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    const std::string file = folder + "/AvrenApi.env";
    const std::string target = scratch.File("elsewhere");
    CEnvStore store(file);

    // The store itself a link: not read, and replaced by a file of its own when written.
    ASSERT_TRUE(WriteFileBytes(target, kPlanted));
    ASSERT_EQ(0, symlink(target.c_str(), file.c_str()));
    CEnvStore::Section keys;
    EXPECT_FALSE(store.ReadSection("OrvSock", keys));
    ASSERT_TRUE(store.SetValue("OrvSock", "host", "10.0.0.1"));
    EXPECT_FALSE(IsLink(file));
    EXPECT_EQ(kPlanted, ReadFileBytes(target));
    ASSERT_TRUE(store.ReadSection("OrvSock", keys));
    EXPECT_EQ((CEnvStore::Section{{"host", "10.0.0.1"}}), keys);

    // A temporary file of this process id left behind, even as a link: removed, not written
    // through.
    const struct
    {
        const char* name;
        bool link;
    } stale[] = {{"a link", true}, {"a file", false}};
    for (const auto& s : stale)
    {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(WriteFileBytes(target, kPlanted));
        if (s.link)
            ASSERT_EQ(0, symlink(target.c_str(), Temporary(file).c_str()));
        else
            ASSERT_TRUE(WriteFileBytes(Temporary(file), kPlanted));
        ASSERT_TRUE(store.SetValue("OrvSock", "port", "5000"));
        EXPECT_FALSE(PathExists(Temporary(file)));
        EXPECT_EQ(kPlanted, ReadFileBytes(target));
        ASSERT_TRUE(store.ReadSection("OrvSock", keys));
        EXPECT_EQ((CEnvStore::Section{{"host", "10.0.0.1"}, {"port", "5000"}}), keys);
    }

    // The store's file is the user's alone, whatever the umask.
    const mode_t old = umask(0);
    EXPECT_TRUE(store.SetValue("OrvSock", "time", "2024-10-15 09:30:01"));
    umask(old);
    EXPECT_EQ(0600u, ModeOf(file));
}

TEST(EnvStoreFolder, AStoreFileOthersCouldHaveWrittenIsNotRead)
{
    ScratchFolder scratch("store-file");
    const std::string folder = scratch.File("store");
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    const std::string file = folder + "/AvrenApi.env";
    const struct
    {
        const char* name;
        std::function<bool(const std::string& path)> make;
    } cases[] = {
        {"writable by the group", [](const std::string& p) { return chmod(p.c_str(), 0660) == 0; }},
        {"writable by all", [](const std::string& p) { return chmod(p.c_str(), 0606) == 0; }},
        {"another user's",
         [](const std::string& p) { return geteuid() == 0 && chown(p.c_str(), 65534, 65534) == 0; }},
        {"a pipe",
         [](const std::string& p) { return unlink(p.c_str()) == 0 && mkfifo(p.c_str(), 0600) == 0; }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RemoveTree(file);
        ASSERT_TRUE(WriteFileBytes(file, kPlanted));
        ASSERT_EQ(0, chmod(file.c_str(), 0600));
        if (!c.make(file)) continue; // another owner takes root
        CEnvStore::Section keys;
        EXPECT_FALSE(CEnvStore(file).ReadSection("OrvSock", keys));
    }
}
