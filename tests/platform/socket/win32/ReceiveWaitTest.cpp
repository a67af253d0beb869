// A wait for readable alone receives into the socket's own buffer; recv hands those bytes out
// first. Nothing may be lost, reordered or reported twice, whatever waits and receives follow.

#include <winsock2.h>

#include <gtest/gtest.h>

#include <string>

#include "ConnectedSocketTest.h"
#include "platform/Socket.h"

namespace
{
class ReceiveWaitTest : public ConnectedSocketTest
{
protected:
    // Receives n bytes in recv calls of at most step bytes, waiting for readable before each.
    std::string Receive(size_t n, int step)
    {
        std::string got;
        while (got.size() < n)
        {
            if (platform::SocketWait(m_client, platform::kSocketReadable, 5000) != platform::kSocketReadable)
                break;
            char buffer[64];
            const int rc = platform::SocketRecv(m_client, buffer, step);
            if (rc <= 0) break;
            got.append(buffer, static_cast<size_t>(rc));
        }
        return got;
    }
};

TEST_F(ReceiveWaitTest, BytesAreHandedOutInOrderAndEveryWaitSeesWhatIsLeft)
{
    ASSERT_TRUE(m_peer.Send("0123456789"));
    ASSERT_EQ(platform::kSocketReadable, platform::SocketWait(m_client, platform::kSocketReadable, 5000));
    char buffer[16] = {};
    ASSERT_EQ(3, platform::SocketRecv(m_client, buffer, 3));
    EXPECT_EQ(std::string(buffer, 3), "012");
    // The rest is waiting: a wait for readable, alone or with writable, finds it at once.
    EXPECT_EQ(platform::kSocketReadable, platform::SocketWait(m_client, platform::kSocketReadable, 0));
    EXPECT_EQ(platform::kSocketReadable | platform::kSocketWritable,
              platform::SocketWait(m_client, platform::kSocketReadable | platform::kSocketWritable, 0));
    EXPECT_EQ(Receive(7, 2), "3456789");

    // A wait that times out loses nothing that comes after it.
    EXPECT_EQ(0, platform::SocketWait(m_client, platform::kSocketReadable, 50));
    ASSERT_TRUE(m_peer.Send("abc"));
    ASSERT_TRUE(m_peer.Send("defgh"));
    EXPECT_EQ(Receive(8, 64), "abcdefgh");
    EXPECT_EQ(0, platform::SocketWait(m_client, platform::kSocketReadable, 50));
}

TEST_F(ReceiveWaitTest, APeersCloseAndResetAreReportedOnceByRecv)
{
    ASSERT_TRUE(m_peer.Send("xy"));
    m_peer.Close();
    EXPECT_EQ(Receive(2, 64), "xy");
    ASSERT_EQ(platform::kSocketReadable, platform::SocketWait(m_client, platform::kSocketReadable, 5000));
    char c = 0;
    EXPECT_EQ(0, platform::SocketRecv(m_client, &c, 1));
    EXPECT_EQ(0, platform::SocketRecv(m_client, &c, 1)); // still ended, as a plain recv says

    LoopbackPeer other;
    const platform::SocketHandle second = platform::SocketConnectLoopback(other.Port());
    ASSERT_NE(platform::kInvalidSocket, second);
    ASSERT_TRUE(other.Accept());
    other.Reset();
    ASSERT_EQ(platform::kSocketReadable, platform::SocketWait(second, platform::kSocketReadable, 5000));
    // Wine reports a reset as an orderly close.
    if (LoopbackPeer::ResetIsReported())
    {
        EXPECT_EQ(-1, platform::SocketRecv(second, &c, 1));
        EXPECT_EQ(WSAECONNRESET, platform::SocketLastError());
    }
    else
    {
        EXPECT_EQ(0, platform::SocketRecv(second, &c, 1));
    }
    platform::SocketClose(second);
}
} // namespace
