// The HTTP cancel's last resort: the process's sockets connected to the server's port at one of
// its addresses are shut down, and no other. Under Wine they are found by their handle values,
// without the system's handle list (which crashes Wine 8.0's server while a program starts).

#include <winsock2.h>

#include <gtest/gtest.h>

#include "ConnectionShutdown.h"
#include "LoopbackPeer.h"
#include "platform/Socket.h"

namespace
{
struct Connection
{
    LoopbackPeer server;
    platform::SocketHandle client = platform::kInvalidSocket;
    Connection() : client(platform::SocketConnectLoopback(server.Port())) {}
    ~Connection()
    {
        if (client != platform::kInvalidSocket) platform::SocketClose(client);
    }
};
} // namespace

TEST(ConnectionShutdown, EndsTheConnectionsToTheServerAndNoOther)
{
    Connection target, other;
    ASSERT_NE(target.client, platform::kInvalidSocket);
    ASSERT_NE(other.client, platform::kInvalidSocket);
    ASSERT_TRUE(target.server.Accept());
    ASSERT_TRUE(other.server.Accept());
    const uint32_t loopback = htonl(INADDR_LOOPBACK);

    // Another address at the server's port is not the server.
    platform::ShutDownConnections({htonl(0x7F000002)}, target.server.Port());
    EXPECT_EQ(platform::SocketWait(target.client, platform::kSocketReadable, 100), 0)
        << "shut down for another address";

    WSASetLastError(10060);
    platform::ShutDownConnections({loopback}, target.server.Port());
    EXPECT_EQ(WSAGetLastError(), 10060) << "the caller's last error is kept";
    // Shut down here, both ways: a receive ends at once, refused as after a shutdown.
    ASSERT_EQ(platform::SocketWait(target.client, platform::kSocketReadable, 5000),
              platform::kSocketReadable);
    char byte = 0;
    EXPECT_EQ(platform::SocketRecv(target.client, &byte, 1), -1);
    EXPECT_EQ(WSAGetLastError(), WSAESHUTDOWN);
    // The connection to the other port is left as it was, both ways.
    EXPECT_EQ(platform::SocketWait(other.client, platform::kSocketReadable, 100), 0);
    ASSERT_TRUE(other.server.Send("x"));
    ASSERT_EQ(platform::SocketWait(other.client, platform::kSocketReadable, 5000), platform::kSocketReadable);
    EXPECT_EQ(platform::SocketRecv(other.client, &byte, 1), 1);
}
