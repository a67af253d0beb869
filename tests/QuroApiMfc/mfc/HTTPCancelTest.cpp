// A request cancelled from another thread ends at once, in every phase a server can hold it in.

#include "mfc/HTTPClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "LoopbackPeer.h"
#include "TestTimes.h"
#include "platform/Clock.h"
#include "platform/Http.h"

namespace
{
const char kUserAgent[] = "OrvSockHttpTest/1.0 (compatible; loopback)";
const uint32_t kCancelledError = 12017;

// A client with a session of its own, as the session thread prepares one; the session.
platform::HttpHandle Prepare(CHTTPClient& client)
{
    client.Reset();
    const platform::HttpHandle session = platform::HttpOpenSession(kUserAgent);
    client.SetSession(session);
    return session;
}

std::string UrlOf(const LoopbackPeer& peer)
{
    return "http://127.0.0.1:" + std::to_string(peer.Port()) + "/info";
}

enum class Phase
{
    NoAnswer,      // the server accepts and never answers
    HeadersThenNo, // the status line and headers come, the body never does
};

struct CancelCase
{
    const char* name;
    Phase phase;
};

class HttpCancelTest : public testing::TestWithParam<CancelCase>
{
};

TEST_P(HttpCancelTest, EndsAPendingRequestAtOnce)
{
    LoopbackPeer peer;
    CHTTPClient client;
    const platform::HttpHandle session = Prepare(client);
    ASSERT_NE(session, nullptr);

    std::atomic<int> result{-1};
    std::atomic<uint32_t> endedAt{0};
    std::thread caller(
        [&]
        {
            result = client.Invoke(UrlOf(peer).c_str());
            endedAt = platform::TickCount();
        });
    ASSERT_TRUE(peer.Accept());
    peer.Receive(1, kDueWaitMs); // the request has begun
    if (GetParam().phase == Phase::HeadersThenNo)
    {
        ASSERT_TRUE(peer.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n<quro"));
    }
    platform::SleepMs(100);
    const uint32_t cancelledAt = platform::TickCount();
    platform::HttpCancel(session);
    caller.join();
    EXPECT_EQ(0, result.load());
    // Well within the request's own time-out (twice the base), which would end it otherwise.
    EXPECT_LT(endedAt.load() - cancelledAt, static_cast<uint32_t>(client.m_nTimeoutBase) * 2 / 4);
    EXPECT_EQ(kCancelledError, client.m_nLastError);
}

INSTANTIATE_TEST_SUITE_P(Phases, HttpCancelTest,
                         testing::Values(CancelCase{"NoAnswer", Phase::NoAnswer},
                                         CancelCase{"HeadersThenNoBody", Phase::HeadersThenNo}),
                         [](const testing::TestParamInfo<CancelCase>& info) { return info.param.name; });

TEST(HttpCancel, ACancelledSessionStartsNoRequest)
{
    LoopbackPeer peer;
    CHTTPClient client;
    const platform::HttpHandle session = Prepare(client);
    ASSERT_NE(session, nullptr);
    platform::HttpCancel(session);
    EXPECT_EQ(0, client.Invoke(UrlOf(peer).c_str()));
    EXPECT_FALSE(peer.Accept(200)) << "nothing reached the server";
}
TEST(HttpCancel, AServerThatDripsCannotHoldTheExchangeForEver)
{
    // Each byte comes well within the receive time-out, so only the bound on the whole
    // exchange ends it.
    LoopbackPeer peer;
    CHTTPClient client;
    const platform::HttpHandle session = Prepare(client);
    ASSERT_NE(session, nullptr);
    client.m_nTimeoutBase = 100; // time-outs of 200 ms; the exchange may last three of them
    std::atomic<bool> stopDripping{false};
    std::thread server(
        [&]
        {
            if (!peer.Accept()) return;
            peer.Receive(1, kDueWaitMs);
            peer.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
            for (int i = 0; i < 600 && !stopDripping; ++i)
            {
                peer.Send("<");
                platform::SleepMs(50);
            }
        });
    const uint32_t start = platform::TickCount();
    EXPECT_EQ(0, client.Invoke(UrlOf(peer).c_str()));
    const uint32_t spent = platform::TickCount() - start;
    stopDripping = true;
    server.join();
    EXPECT_LT(spent, kPromptMs) << "a 30-second drip ended by the 600 ms bound";
}
} // namespace
