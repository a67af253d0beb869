// Limits of the HTTP client: a reply body above 64 KiB is refused, read in linear time up to
// there, a URL port outside 1-65535 counts as no port, and a host is never percent-decoded.

#include "mfc/HTTPClient.h"

#include <gtest/gtest.h>

#include <string>

#include "LogCapture.h"
#include "SimulatorClient.h"
#include "log/LogEntry.h"
#include "platform/Http.h"

namespace
{
class HttpLimitsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_sim.Ready()) << m_sim.Error();
        m_info = m_sim.OpenInfo(-1, &m_port);
        ASSERT_GE(m_info, 0) << m_sim.Error();
        ASSERT_TRUE(m_sim.SetInfoNumber(m_info, "port", 4321)) << m_sim.Error();
    }

    std::string Url(uint32_t port) const { return "http://127.0.0.1:" + std::to_string(port) + "/conninfo"; }

    static void Prepare(CHTTPClient& client)
    {
        client.Reset();
        platform::HttpHandle session = platform::HttpOpenSession("OrvSockHttpTest/1.0");
        ASSERT_NE(session, nullptr);
        client.SetSession(session);
    }

    int Requests()
    {
        bool ok = false;
        const size_t n = m_sim.InfoRequests(m_info, 0, &ok).size();
        EXPECT_TRUE(ok) << m_sim.Error();
        return static_cast<int>(n);
    }

    SimulatorClient m_sim;
    int m_info = -1;
    uint16_t m_port = 0;
};

TEST_F(HttpLimitsTest, AReplyAboveTheCapIsRefusedAndOneAtItIsRead)
{
    CHTTPClient probe;
    Prepare(probe);
    ASSERT_EQ(1, probe.Invoke(Url(m_port).c_str()));
    const int64_t document = probe.m_strBody.Length();
    ASSERT_GT(document, 0);

    struct Case
    {
        int64_t size; // the whole reply body
        int result;
        bool refusedHere; // false: the platform's own transfer limit refuses it first
    };
    const int64_t cap = CHTTPClient::kMaxReplyBytes;
    const Case cases[] = {
        {cap, 1, false}, {cap + 1, 0, true}, {512 * 1024, 0, true}, {10 * 1024 * 1024, 0, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.size);
        ASSERT_TRUE(m_sim.SetInfoNumber(m_info, "pad_bytes", c.size - document)) << m_sim.Error();
        const int before = Requests();
        LogCapture cap;
        CHTTPClient client;
        Prepare(client);
        EXPECT_EQ(c.result, client.Invoke(Url(m_port).c_str()));
        EXPECT_EQ(1, Requests() - before); // a refused reply is not asked for again
        if (c.result == 1)
        {
            EXPECT_EQ(c.size, client.m_strBody.Length());
            EXPECT_EQ(0, client.m_bReplyTooLarge);
            EXPECT_FALSE(cap.Contains("TOO LARGE"));
            continue;
        }
        EXPECT_TRUE(client.m_strBody.IsEmpty());
        if (!c.refusedHere) continue;
        EXPECT_EQ(1, client.m_bReplyTooLarge);
        bool logged = false;
        for (const CapturedLine& line : cap.Lines())
            if (line.message == "HTTP BODY TOO LARGE : more than 65536 bytes")
            {
                logged = true;
                EXPECT_EQ(LOG_ERROR, line.level);
                EXPECT_EQ("CHTTPClient::Response", line.function);
            }
        EXPECT_TRUE(logged);
    }
}

TEST(HttpClientUrlPort, PortsOutside1To65535AreNoPort)
{
    struct Case
    {
        const char* url;
        int32_t port;
    };
    const Case cases[] = {
        {"http://h:1/x", 1},      {"http://h:65535/x", 65535}, {"http://h:65536/x", 0},
        {"http://h:99999/x", 0},  {"http://h:0/x", 0},         {"http://h:4294967297/x", 0},
        {"https://h:70000/x", 0}, {"http://h:-1/x", 0},        {"http://h:8080/x", 8080},
    };
    for (const Case& c : cases)
    {
        CHTTPClient client;
        client.ParseUrl(c.url);
        EXPECT_EQ(c.port, client.m_nPort) << c.url;
    }
}

TEST_F(HttpLimitsTest, APortAbove65535DoesNotReachItsLow16Bits)
{
    // Once cut to 16 bits this port is the service's own; as no port it is the default port.
    CHTTPClient client;
    Prepare(client);
    client.Invoke(Url(m_port + 65536u).c_str());
    EXPECT_EQ(0, Requests());
}
TEST_F(HttpLimitsTest, AHostWithAPercentReachesNoMachine)
{
    // Read literally, as both builds now do, these name no machine; decoded they are 127.0.0.1.
    for (const char* host : {"127.0.0.%31", "127.0.0%2e1", "%31%32%37.0.0.1"})
    {
        CHTTPClient client;
        Prepare(client);
        const std::string url = std::string("http://") + host + ":" + std::to_string(m_port) + "/conninfo";
        EXPECT_EQ(0, client.Invoke(url.c_str())) << host;
        EXPECT_EQ(0, Requests()) << host;
    }
}
} // namespace
