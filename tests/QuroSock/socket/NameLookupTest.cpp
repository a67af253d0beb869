// The cancellable host name look-up of Connect: what a cancel does before a look-up, what it
// leaves alone (dotted addresses need none), and that a reset lets names resolve again. Only
// names of the hosts file are looked up, so that the machine's network plays no part. A cancel
// during a look-up that never ends is the stop contract's ResolverHangs state.

#include <gtest/gtest.h>

#include <thread>

#include "platform/NameLookup.h"
#include "platform/Socket.h"
#include "socket/QuroSocket.h"

namespace
{
// 127.0.0.1 in network byte order, whatever the machine's.
uint32_t Loopback()
{
    uint32_t address = 0;
    EXPECT_TRUE(platform::SocketResolve("127.0.0.1", &address));
    return address;
}

struct LookUpCase
{
    const char* name;
    const char* host;
    bool cancelled;
    bool resolves;
    int error; // the last socket error when it does not
};

class NameLookupCases : public testing::TestWithParam<LookUpCase>
{
};

std::string CaseName(const testing::TestParamInfo<LookUpCase>& info)
{
    return info.param.name;
}
} // namespace

TEST_P(NameLookupCases, ResolvesOrFailsAsTheCancelSays)
{
    const LookUpCase& c = GetParam();
    platform::NameLookup lookUp;
    if (c.cancelled) lookUp.Cancel();
    EXPECT_EQ(lookUp.Cancelled(), c.cancelled);
    uint32_t address = 0;
    platform::SocketSetLastError(0);
    EXPECT_EQ(lookUp.Resolve(c.host, &address), c.resolves);
    if (c.resolves)
        EXPECT_EQ(address, Loopback());
    else
        EXPECT_EQ(platform::SocketLastError(), c.error);
}

INSTANTIATE_TEST_SUITE_P(Cases, NameLookupCases,
                         testing::Values(LookUpCase{"DottedAddress", "127.0.0.1", false, true, 0},
                                         LookUpCase{"DottedAddressAfterCancel", "127.0.0.1", true, true, 0},
                                         LookUpCase{"Name", "localhost", false, true, 0},
                                         LookUpCase{"NameAfterCancel", "localhost", true, false,
                                                    platform::kSockInterrupted},
                                         LookUpCase{"UnknownName", "no-such-host.invalid", false, false,
                                                    platform::kSockHostNotFound}),
                         CaseName);

TEST(NameLookup, ResetLetsNamesResolveAgain)
{
    platform::NameLookup lookUp;
    lookUp.Cancel();
    uint32_t address = 0;
    EXPECT_FALSE(lookUp.Resolve("localhost", &address));
    lookUp.Reset();
    EXPECT_FALSE(lookUp.Cancelled());
    ASSERT_TRUE(lookUp.Resolve("localhost", &address));
    EXPECT_EQ(address, Loopback());
}

TEST(NameLookup, ManyLookUpsFromThreadsAtOnce)
{
    // Each look-up has a record of its own: answers do not cross between callers.
    constexpr int kThreads = 8;
    std::thread threads[kThreads];
    int ok[kThreads] = {};
    for (int i = 0; i < kThreads; ++i)
        threads[i] = std::thread(
            [&, i]
            {
                platform::NameLookup lookUp;
                uint32_t address = 0;
                for (int n = 0; n < 5; ++n)
                    ok[i] +=
                        lookUp.Resolve(i % 2 ? "localhost" : "127.0.0.1", &address) && address == Loopback();
            });
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < kThreads; ++i)
        EXPECT_EQ(ok[i], 5) << "thread " << i;
}

TEST(QuroSocketLookUp, InterruptedConnectToANameFailsWithoutConnecting)
{
    // The interrupt that a stop leaves in force fails the next attempt before any look-up.
    CQuroSocket socket;
    socket.Interrupt();
    EXPECT_EQ(socket.Connect("localhost", 1, 1, 0), 0);
    EXPECT_FALSE(socket.IsOpen());
    socket.ClearInterrupt();
    // Cleared, the name is looked up again: the refused port fails the connect, not the look-up.
    EXPECT_EQ(socket.Connect("localhost", 1, 1, 0), 0);
    EXPECT_NE(socket.m_nError, platform::kSockInterrupted);
}
