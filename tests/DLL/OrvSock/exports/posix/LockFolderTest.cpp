// A user without any folder of their own for the lock files (the one under /tmp taken by someone
// else, no home): the start is refused, and the log, which cannot have its system-wide lock
// either, still says why.

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "ChildProcess.h"
#include "FileBytes.h"
#include "OrvSock.h"
#include "OrvSockHost.h"
#include "ScratchFolder.h"
#include "platform/Library.h"
#include "platform/Process.h"

namespace
{
const char kHome[] = "/nonexistent-orvsock-home";

int64_t UserIdOf(unsigned long uid)
{
    return 7300000000000LL + static_cast<int64_t>(uid);
}
} // namespace

// Run by the test below as the user it names: loads the module from the folder it names and
// starts a session, which must be refused.
TEST(LockFolderChild, DISABLED_StartAsAUserWithoutAFolderOfItsOwn)
{
    const std::string folder = ChildArgument("folder");
    const unsigned long uid = std::stoul(ChildArgument("uid"));
    ASSERT_FALSE(folder.empty());
    setenv("HOME", kHome, 1);
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("XDG_CACHE_HOME");
    ASSERT_EQ(0, setgroups(0, nullptr));
    ASSERT_EQ(0, setgid(static_cast<gid_t>(uid)));
    ASSERT_EQ(0, setuid(static_cast<uid_t>(uid)));
    // A changed user makes the process undumpable, which the leak checker's tracer needs.
    prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);

    platform::Library library;
    ASSERT_TRUE(library.Load(folder + "/" + platform::LibraryFileName("OrvSock"))) << library.Error();
    const auto init = reinterpret_cast<OrvSockInitFn>(library.Find("OrvSockInit"));
    const auto start = reinterpret_cast<OrvSockStartFn>(library.Find("OrvSockStart"));
    const auto stop = reinterpret_cast<OrvSockStopFn>(library.Find("OrvSockStop"));
    ASSERT_TRUE(init && start && stop);
    ASSERT_EQ(1, init(1, UserIdOf(uid), nullptr, OrvSockHost::kMessage));
    EXPECT_EQ(0, start("http://127.0.0.1:9/conninfo", 5)) << "started without the instance claim";
    stop();
}

TEST(LockFolder, AStartRefusedForWantOfAFolderOfTheUsersOwnIsExplainedInTheLog)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a user whose folder under /tmp another user took can be stood in for by root only";
    // A user id of no account, of this process alone.
    const unsigned long uid = 2000000000UL + platform::ProcessId() % 100000;
    const std::string shared = "/tmp/orvsock-" + std::to_string(uid);
    RemoveTree(shared);
    ASSERT_EQ(0, mkdir(shared.c_str(), 0700)); // root's, so refused to that user

    ScratchFolder scratch("lockfolder");
    const std::string module = scratch.File(platform::LibraryFileName("OrvSock"));
    const std::string log = scratch.File("QuroLog.log");
    ASSERT_TRUE(CopyFileBytes(BuiltModulePath("OrvSock"), module));
    ASSERT_TRUE(WriteFileBytes(log, ""));
    ASSERT_EQ(0, chmod(log.c_str(), 0600));
    for (const std::string& path : {scratch.Path(), module, log})
        ASSERT_EQ(0, chown(path.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(uid))) << path;

    ChildProcess child;
    ASSERT_TRUE(child.Start("LockFolderChild.DISABLED_StartAsAUserWithoutAFolderOfItsOwn",
                            {"--folder=" + scratch.Path(), "--uid=" + std::to_string(uid)}));
    EXPECT_EQ(0, child.Wait(60000));
    RemoveTree(shared);

    const std::string why =
        shared + ": made by user 0; no cache folder of the user's own (home \"" + kHome + "\" is none)";
    const std::string text = ReadFileBytes(log);
    EXPECT_NE(std::string::npos, text.find("SOCKET.DLL 호출 시작 Process [")) << text;
    EXPECT_NE(std::string::npos, text.find("[###]: LOCK FOLDER REFUSED: " + why + "\r\n")) << text;
    EXPECT_NE(std::string::npos, text.find("[###]: SOCKET.DLL MutexID 생성 실패[" +
                                           std::to_string(UserIdOf(uid)) + "] " + why + "\r\n"))
        << text;
}
