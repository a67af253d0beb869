// The Linux named claim's lock file: gone with the claim, never taken from a holder, and a
// descriptor that a racing claimer opened before the release never makes a second holder.

#include <gtest/gtest.h>

#include <string>

#include "PosixApi.h"
#include "PrivateFolder.h"
#include "platform/NamedLock.h"
#include "platform/Process.h"

using platform::NamedMutex;

namespace
{
std::string UniqueName(const char* what)
{
    return std::string("OrvSockTest-file-") + what + "-" + std::to_string(platform::ProcessId());
}

std::string LockFileOf(const std::string& name)
{
    const std::string folder = platform::posix::LockFolder();
    return folder.empty() ? std::string() : platform::posix::LockFilePath(folder, name.c_str());
}

// Whether anything (a link too) is at path.
bool Exists(const std::string& path)
{
    struct stat st
    {
    };
    return ::lstat(path.c_str(), &st) == 0;
}

// The inode at path, 0 when there is none.
ino_t InodeAt(const std::string& path)
{
    struct stat st
    {
    };
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}
} // namespace

TEST(NamedMutexFile, EveryWayOfLettingGoRemovesTheFile)
{
    struct Case
    {
        const char* name;
        void (*letGo)(NamedMutex& claim);
    };
    static const Case cases[] = {
        {"Release", [](NamedMutex& claim) { claim.Release(); }},
        {"a claim of another name", [](NamedMutex& claim)
         { EXPECT_EQ(NamedMutex::Claim::Created, claim.Create(UniqueName("other").c_str())); }},
        {"an empty object moved over it", [](NamedMutex& claim) { claim = NamedMutex(); }},
        {"the moved claim's end", [](NamedMutex& claim) { NamedMutex moved(std::move(claim)); }},
    };
    const std::string name = UniqueName("let-go");
    const std::string file = LockFileOf(name);
    ASSERT_FALSE(file.empty());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        NamedMutex claim;
        ASSERT_EQ(NamedMutex::Claim::Created, claim.Create(name.c_str()));
        EXPECT_TRUE(Exists(file));
        c.letGo(claim);
        EXPECT_FALSE(Exists(file));
        claim.Release();
    }
    EXPECT_FALSE(Exists(LockFileOf(UniqueName("other"))));

    // The end of the object removes it too.
    {
        NamedMutex claim;
        ASSERT_EQ(NamedMutex::Claim::Created, claim.Create(name.c_str()));
    }
    EXPECT_FALSE(Exists(file));
}

TEST(NamedMutexFile, AFileLeftBehindIsClaimedAndThenRemoved)
{
    // As a holder that crashed (or an older release) left it.
    const std::string name = UniqueName("left");
    const std::string file = LockFileOf(name);
    ASSERT_FALSE(file.empty());
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);

    NamedMutex claim;
    ASSERT_EQ(NamedMutex::Claim::Created, claim.Create(name.c_str()));
    claim.Release();
    EXPECT_FALSE(Exists(file));
}

TEST(NamedMutexFile, ARefusedClaimLeavesTheHoldersFile)
{
    const std::string name = UniqueName("held");
    const std::string file = LockFileOf(name);
    NamedMutex holder;
    ASSERT_EQ(NamedMutex::Claim::Created, holder.Create(name.c_str()));
    const ino_t held = InodeAt(file);
    ASSERT_NE(0u, held);

    for (int attempt = 0; attempt < 3; ++attempt)
    {
        NamedMutex refused;
        EXPECT_EQ(NamedMutex::Claim::AlreadyExists, refused.Create(name.c_str())) << attempt;
        refused.Release();
        EXPECT_EQ(held, InodeAt(file)) << attempt;
    }
    holder.Release();
    EXPECT_FALSE(Exists(file));
}

// A claimer that opened the file while it was held and takes the flock only after the holder
// let go holds a lock on a file no longer in the folder: the name is free for the next claim,
// which then excludes every further one.
TEST(NamedMutexFile, ALockOnAFileAlreadyRemovedDoesNotHoldTheName)
{
    const std::string name = UniqueName("stale");
    const std::string file = LockFileOf(name);
    NamedMutex holder;
    ASSERT_EQ(NamedMutex::Claim::Created, holder.Create(name.c_str()));
    const int stale = ::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    ASSERT_GE(stale, 0);
    holder.Release();
    EXPECT_EQ(0, ::flock(stale, LOCK_EX | LOCK_NB));

    NamedMutex next;
    EXPECT_EQ(NamedMutex::Claim::Created, next.Create(name.c_str()));
    NamedMutex further;
    EXPECT_EQ(NamedMutex::Claim::AlreadyExists, further.Create(name.c_str()));
    next.Release();
    EXPECT_FALSE(Exists(file));
    ::close(stale);
}

TEST(NamedMutexFile, WhatIsNoPlainFileIsRefusedAndLeftAlone)
{
    const std::string target = LockFileOf(UniqueName("target"));
    struct Case
    {
        const char* name;
        bool (*make)(const std::string& path, const std::string& target);
    };
    static const Case cases[] = {
        {"a link to a lock file",
         [](const std::string& path, const std::string& to)
         {
             const int fd = ::open(to.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
             if (fd < 0) return false;
             ::close(fd);
             return ::symlink(to.c_str(), path.c_str()) == 0;
         }},
        {"a link to nothing", [](const std::string& path, const std::string&)
         { return ::symlink("/nonexistent-orvsock-lock", path.c_str()) == 0; }},
        {"a folder",
         [](const std::string& path, const std::string&) { return ::mkdir(path.c_str(), 0700) == 0; }},
    };
    const std::string name = UniqueName("odd");
    const std::string file = LockFileOf(name);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.make(file, target));
        NamedMutex claim;
        EXPECT_EQ(NamedMutex::Claim::Failed, claim.Create(name.c_str()));
        EXPECT_FALSE(claim.Held());
        claim.Release();
        EXPECT_TRUE(Exists(file));
        ::unlink(file.c_str());
        ::rmdir(file.c_str());
    }
    ::unlink(target.c_str());
}
