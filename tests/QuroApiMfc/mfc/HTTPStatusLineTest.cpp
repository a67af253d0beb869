// The status the client reports is the one the server's status line gives: a line that does not
// read as one is no 200, whatever the HTTP layer below makes of it.

#include "mfc/HTTPClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "LoopbackPeer.h"
#include "platform/Http.h"

namespace
{
const char kBody[] = "<quro_data code=\"200\"><ip>10.1.2.3</ip><port>5000</port></quro_data>";

struct StatusCase
{
    const char* name;
    std::string head; // the reply up to its headers' end
    int result;       // Invoke's
};

std::string Reply(const std::string& head)
{
    return head + "Content-Length: " + std::to_string(sizeof kBody - 1) + "\r\n\r\n" + kBody;
}

TEST(HttpStatusLine, OnlyAStatusLineThatReads200IsSuccess)
{
    const StatusCase cases[] = {
        {"plain", "HTTP/1.1 200 OK\r\n", 1},
        {"no reason", "HTTP/1.1 200\r\n", 1},
        {"version 1.0", "HTTP/1.0 200 OK\r\n", 1},
        {"after 100 Continue", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n", 1},
        // Seen taken as an HTTP/1.0 status 200 by libcurl.
        {"garbled version", "HTTP/O1.1 5TP/1.1 504 Gateway Time-out\r\n", 0},
        {"four digits", "HTTP/1.1 2000 OK\r\n", 0},
    };
    for (const StatusCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        LoopbackPeer peer;
        ASSERT_TRUE(peer.IsListening());
        CHTTPClient client;
        client.Reset();
        const platform::HttpHandle session = platform::HttpOpenSession("OrvSockHttpTest/1.0");
        ASSERT_NE(session, nullptr);
        client.SetSession(session);
        client.m_nTimeoutBase = 2000;
        std::atomic<int> result{-1};
        const std::string url = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/conninfo";
        std::thread caller([&] { result = client.Invoke(url.c_str()); });
        const bool accepted = peer.Accept();
        if (accepted)
        {
            peer.ReceiveAvailable(100); // the request, which has no body
            peer.Send(Reply(c.head));
            peer.Close();
        }
        caller.join();
        ASSERT_TRUE(accepted);
        EXPECT_EQ(c.result, result.load());
        if (c.result == 1)
        {
            EXPECT_EQ(200, client.m_nStatus);
            EXPECT_STREQ(kBody, client.m_strBody.Data());
        }
        else
        {
            EXPECT_NE(200, client.m_nStatus);
        }
    }
}
} // namespace
