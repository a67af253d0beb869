// Socket waits on Windows watch a loopback datagram socket that a shutdown from another thread
// writes to. Datagrams from anyone else must neither end a wait early nor make later waits
// return at once.

#include <winsock2.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ConnectedSocketTest.h"
#include "platform/Clock.h"
#include "platform/Socket.h"

namespace
{
// One datagram to every port of 127.0.0.1 that a wake-up socket can have.
void SprayLoopback()
{
    const SOCKET udp = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_NE(INVALID_SOCKET, udp);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (unsigned port = 1024; port <= 65535; ++port)
    {
        to.sin_port = htons(static_cast<u_short>(port));
        sendto(udp, "x", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    closesocket(udp);
}

class WakeSocketTest : public ConnectedSocketTest
{
protected:
    void SetUp() override
    {
        ConnectedSocketTest::SetUp();
        if (HasFatalFailure()) return;
        // The first wait makes the wake-up socket; then everyone sprays it.
        ASSERT_EQ(0, platform::SocketWait(m_client, platform::kSocketReadable, 10));
        SprayLoopback();
    }
};

TEST_F(WakeSocketTest, StrayDatagramsDoNotEndAQuietWait)
{
    for (int i = 0; i < 3; ++i)
    {
        const uint32_t start = platform::TickCount();
        EXPECT_EQ(0, platform::SocketWait(m_client, platform::kSocketReadable, 300));
        EXPECT_GE(platform::TickCount() - start, 250u) << "wait " << i << " ended early";
    }
}

TEST_F(WakeSocketTest, DataAndShutdownStillEndTheWait)
{
    ASSERT_TRUE(m_peer.Send("x"));
    EXPECT_EQ(platform::kSocketReadable, platform::SocketWait(m_client, platform::kSocketReadable, 5000));
    char c = 0;
    EXPECT_EQ(1, platform::SocketRecv(m_client, &c, 1));

    std::thread stopper(
        [&]
        {
            platform::SleepMs(100);
            platform::SocketShutdown(m_client);
        });
    const uint32_t start = platform::TickCount();
    EXPECT_NE(0, platform::SocketWait(m_client, platform::kSocketReadable, 20000));
    stopper.join();
    EXPECT_LT(platform::TickCount() - start, 5000u);
    // A shutdown stays in force for later waits.
    EXPECT_NE(0, platform::SocketWait(m_client, platform::kSocketReadable, 20000));
}
} // namespace
