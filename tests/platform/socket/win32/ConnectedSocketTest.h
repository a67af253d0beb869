#pragma once
// A fixture with one connection on loopback: the test's client socket and the peer that
// accepted it.

#include <gtest/gtest.h>

#include "LoopbackPeer.h"
#include "platform/Socket.h"

class ConnectedSocketTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_peer.IsListening());
        m_client = platform::SocketConnectLoopback(m_peer.Port());
        ASSERT_NE(platform::kInvalidSocket, m_client);
        ASSERT_TRUE(m_peer.Accept());
    }
    void TearDown() override
    {
        if (m_client != platform::kInvalidSocket) platform::SocketClose(m_client);
    }

    LoopbackPeer m_peer;
    platform::SocketHandle m_client = platform::kInvalidSocket;
};
