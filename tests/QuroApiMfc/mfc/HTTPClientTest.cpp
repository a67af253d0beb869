#include "mfc/HTTPClient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "SimulatorClient.h"
#include "platform/Http.h"

namespace
{
const char kUserAgent[] = "OrvSockHttpTest/1.0 (compatible; loopback)";

// Every test runs against one connection-information service of its own on loopback.
class HttpClientTest : public ::testing::Test
{
protected:
    // A fatal failure here makes the framework skip the test body, so the tests may rely on a
    // valid m_info and m_port.
    void SetUp() override
    {
        ASSERT_TRUE(m_sim.Ready()) << m_sim.Error();
        m_info = m_sim.OpenInfo(-1, &m_port);
        ASSERT_GE(m_info, 0) << m_sim.Error();
        ASSERT_TRUE(m_sim.SetInfoNumber(m_info, "port", 4321)) << m_sim.Error();
    }

    // The path needs its own leading "/"; an empty path leaves the URL ending at the port.
    std::string Url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }

    // A client with a fresh session of its own, as the session thread prepares one.
    static void Prepare(CHTTPClient& client)
    {
        // Reset comes first, so the new session goes to a client in its starting state. The tests
        // that use Prepare do not close the session themselves.
        client.Reset();
        platform::HttpHandle session = platform::HttpOpenSession(kUserAgent);
        // On failure this leaves only Prepare; the test goes on with a client that was given no
        // session.
        ASSERT_NE(session, nullptr);
        client.SetSession(session);
    }

    // The captured lines, for failure messages.
    static std::string Dump(const LogCapture& cap)
    {
        std::string text;
        for (const CapturedLine& line : cap.Lines())
            text += line.function + ": " + line.message + "\n";
        return text;
    }

    // Returns the requests recorded so far, oldest first. A test that sends several must compare
    // with an earlier count, since the record grows across its cases.
    std::vector<SimHttpRequest> Requests()
    {
        bool ok = false;
        std::vector<SimHttpRequest> requests = m_sim.InfoRequests(m_info, 0, &ok);
        EXPECT_TRUE(ok) << m_sim.Error();
        return requests;
    }

    SimulatorClient m_sim;
    int m_info = -1;
    uint16_t m_port = 0;
};

struct UrlCase
{
    const char* url;
    const char* scheme;
    const char* host;
    int32_t port;
    const char* path;
    int32_t secure;
};

TEST(HttpClientParseUrl, SplitsSchemeHostPortAndPath)
{
    const UrlCase cases[] = {
        // No scheme: plain HTTP on port 80.
        {"127.0.0.1/conn/info?a=1", "http://", "127.0.0.1", 80, "/conn/info?a=1", 0},
        // Scheme in capitals: stored lower-cased, the host keeps its case.
        {"HTTP://Info.Example.COM/x", "http://", "Info.Example.COM", 80, "/x", 0},
        {"HtTpS://Info.Example.COM/x", "https://", "Info.Example.COM", 443, "/x", 1},
        {"https://info.example.com/conn", "https://", "info.example.com", 443, "/conn", 1},
        // An explicit port on https is used and the request stays secure.
        {"https://info.example.com:8443/conn", "https://", "info.example.com", 8443, "/conn", 1},
        {"http://info.example.com:8080", "http://", "info.example.com", 8080, "", 0},
        // A port with a letter, or an empty one, is port 0.
        {"http://info.example.com:80a/conn", "http://", "info.example.com", 0, "/conn", 0},
        {"http://info.example.com:/conn", "http://", "info.example.com", 0, "/conn", 0},
        // A ":" after an explicit port, in the query, changes nothing.
        {"http://h:8080/q?t=10:30", "http://", "h", 8080, "/q?t=10:30", 0},
        // Without a port the first ":" still ends the host, even inside the query.
        {"http://h/q?t=10:30", "http://", "h/q?t=10", 0, "/q?t=10:30", 0},
        {"info.example.com", "http://", "info.example.com", 80, "", 0},
        {"", "http://", "", 80, "", 0},
    };
    for (const UrlCase& c : cases)
    {
        // A new client for each URL, so no field can pass on a value left by the case before.
        CHTTPClient client;
        client.ParseUrl(c.url);
        SCOPED_TRACE(c.url);
        EXPECT_STREQ(client.m_strScheme.Data(), c.scheme);
        EXPECT_STREQ(client.m_strHost.Data(), c.host);
        EXPECT_EQ(client.m_nPort, c.port);
        EXPECT_STREQ(client.m_strPath.Data(), c.path);
        EXPECT_EQ(client.m_bSecure, c.secure);
    }
}

TEST(HttpClientParseUrl, ConstructionState)
{
    CHTTPClient client;
    EXPECT_EQ(client.m_nLastError, 0u);
    EXPECT_EQ(client.m_nTimeoutBase, 10000);
    // Stays 0 until a reply arrives; the failure tests below depend on that.
    EXPECT_EQ(client.m_nStatus, 0);
    EXPECT_EQ(client.m_hSession, nullptr);
    EXPECT_TRUE(client.m_strBody.IsEmpty());
}

TEST_F(HttpClientTest, PostsWithTheFixedHeadersAndAnEmptyBody)
{
    CHTTPClient client;
    Prepare(client);
    ASSERT_EQ(client.Invoke(Url("/conn/info?user=7&kind=a").c_str()), 1);
    EXPECT_EQ(client.m_nStatus, 200);
    // 4321 is the port that SetUp placed in the service's answer, so the body really came from
    // this service.
    EXPECT_NE(std::string(client.m_strBody.Data()).find("<port>4321</port>"), std::string::npos);

    std::vector<SimHttpRequest> requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    const SimHttpRequest& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/conn/info?user=7&kind=a");
    // The client takes this from its session, which Prepare opened with the name.
    EXPECT_EQ(r.Header("User-Agent"), kUserAgent);
    EXPECT_EQ(r.HeaderCount("Accept"), 1);
    EXPECT_EQ(r.Header("Accept"), "text/html, text/xml, */*");
    EXPECT_EQ(r.HeaderCount("Content-Type"), 1);
    EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
    // Scheme, host and the path up to its last "/"; no port.
    EXPECT_EQ(r.HeaderCount("Referer"), 1);
    EXPECT_EQ(r.Header("Referer"), "http://127.0.0.1/conn");
    // A POST without a body must still state its length, and must not switch to chunked transfer.
    EXPECT_EQ(r.Header("Content-Length"), "0");
    EXPECT_EQ(r.HeaderCount("Transfer-Encoding"), 0);
    EXPECT_TRUE(r.body.empty());
}

TEST_F(HttpClientTest, RefererKeepsThePathUpToItsLastSlash)
{
    // The last "/" is looked for in the whole target, query included: "/conninfo?next=/a" is cut
    // inside its query. With a single leading "/" only scheme and host remain.
    const std::pair<const char*, const char*> cases[] = {
        {"/conninfo", "http://127.0.0.1"},
        {"/conninfo?next=/a", "http://127.0.0.1/conninfo?next="},
        {"/a/b/conninfo.jsp?u=1", "http://127.0.0.1/a/b"},
        {"", "http://127.0.0.1"},
    };
    for (const auto& [path, referer] : cases)
    {
        SCOPED_TRACE(path);
        // The service is shared by the cases of this loop, so each one must add exactly one
        // request to the record.
        const size_t before = Requests().size();
        CHTTPClient client;
        Prepare(client);
        EXPECT_EQ(client.Invoke(Url(path).c_str()), 1);
        std::vector<SimHttpRequest> requests = Requests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().Header("Referer"), referer);
        // An empty path goes out as "/", because a request line cannot have an empty target.
        EXPECT_EQ(requests.back().target, *path ? path : "/");
    }
}

TEST_F(HttpClientTest, SchemeInCapitalsReachesTheService)
{
    CHTTPClient client;
    Prepare(client);
    const std::string url = "HTTP://127.0.0.1:" + std::to_string(m_port) + "/Conn/Info";
    ASSERT_EQ(client.Invoke(url.c_str()), 1);
    std::vector<SimHttpRequest> requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    // Only the scheme ignores case; the path must reach the service as written.
    EXPECT_EQ(requests[0].target, "/Conn/Info");
    EXPECT_EQ(requests[0].Header("Referer"), "http://127.0.0.1/Conn");
}

TEST_F(HttpClientTest, AColonInTheQueryEndsTheHostWhenNoPortIsGiven)
{
    // The host becomes "127.0.0.1/conninfo?at=10", which names no machine: nothing is sent.
    LogCapture cap;
    // Created after the capture, so the lines logged while sending are caught.
    CHTTPClient client;
    Prepare(client);
    EXPECT_EQ(client.Invoke("http://127.0.0.1/conninfo?at=10:30"), 0);
    EXPECT_TRUE(cap.Has("HTTP SendRequest Fail : 12007")) << Dump(cap);
    EXPECT_STREQ(client.m_strHost.Data(), "127.0.0.1/conninfo?at=10");
    EXPECT_EQ(client.m_nStatus, 0);
    EXPECT_TRUE(Requests().empty());
}

TEST_F(HttpClientTest, GatewayTimeoutIsRetriedAtMostFiveTimes)
{
    // The service answers 504 five times and then returns to normal.
    ASSERT_TRUE(m_sim.SetInfoNumber(m_info, "fail_504", 5));
    CHTTPClient client;
    Prepare(client);
    EXPECT_EQ(client.Invoke(Url("/conninfo").c_str()), 0);
    EXPECT_EQ(client.m_nStatus, 504);
    std::vector<SimHttpRequest> requests = Requests();
    // Five requests in total, the first one included, not five retries after it.
    ASSERT_EQ(requests.size(), 5u);
    for (const SimHttpRequest& r : requests)
        EXPECT_EQ(r.status, 504);
    // A sixth request would have been answered 200: the service is back to normal now.
    CHTTPClient again;
    Prepare(again);
    EXPECT_EQ(again.Invoke(Url("/conninfo").c_str()), 1);
}

TEST_F(HttpClientTest, GatewayTimeoutThenSuccessKeepsOnlyTheSecondBody)
{
    ASSERT_TRUE(m_sim.SetInfoNumber(m_info, "fail_504", 1));
    CHTTPClient client;
    Prepare(client);
    // The first attempt gets the 504, the second the real answer, all within this one call.
    EXPECT_EQ(client.Invoke(Url("/conninfo").c_str()), 1);
    EXPECT_EQ(client.m_nStatus, 200);
    EXPECT_EQ(Requests().size(), 2u);
    const std::string body = client.m_strBody.Data();
    EXPECT_EQ(body.find("Gateway"), std::string::npos) << body;
    // rfind with position 0 matches only at the start: the body must begin with the second reply,
    // with nothing of the first one before it.
    EXPECT_EQ(body.rfind("<?xml", 0), 0u) << body;
}

TEST_F(HttpClientTest, OtherStatusesFailAfterOneRequest)
{
    // 201 is not 200; a 302 is not followed; 500 is not retried.
    for (int status : {201, 302, 500})
    {
        SCOPED_TRACE(status);
        ASSERT_TRUE(m_sim.SetInfoNumber(m_info, "status", status));
        // Requests from the earlier statuses are still in the record.
        const size_t before = Requests().size();
        CHTTPClient client;
        Prepare(client);
        EXPECT_EQ(client.Invoke(Url("/conninfo").c_str()), 0);
        EXPECT_EQ(client.m_nStatus, status);
        std::vector<SimHttpRequest> requests = Requests();
        ASSERT_EQ(requests.size(), before + 1);
        // With 302 this also shows that the last request was the original one and not one to a
        // redirect target.
        EXPECT_EQ(requests.back().target, "/conninfo");
        // The body of a refused reply is still read.
        EXPECT_FALSE(client.m_strBody.IsEmpty());
    }
}

TEST_F(HttpClientTest, BodyLongerThanOneReadArrivesWhole)
{
    // The element's text alone is 3000 bytes; finding the closing tag of the document as well
    // proves the end was not cut off.
    const std::string text(3000, 'x');
    ASSERT_TRUE(m_sim.SetInfoText(m_info, "msg", text));
    CHTTPClient client;
    Prepare(client);
    ASSERT_EQ(client.Invoke(Url("/conninfo").c_str()), 1);
    const std::string body(client.m_strBody.Data(), static_cast<size_t>(client.m_strBody.Length()));
    EXPECT_NE(body.find("<msg>" + text + "</msg>"), std::string::npos);
    EXPECT_NE(body.find("</quro_data>"), std::string::npos);
}

TEST_F(HttpClientTest, NoServiceListeningFailsWithTheConnectError)
{
    uint16_t closedPort = 0;
    // Opening a service and closing it again yields a port number on which nothing listens any
    // more.
    const int gone = m_sim.OpenInfo(-1, &closedPort);
    ASSERT_GE(gone, 0);
    ASSERT_TRUE(m_sim.CloseInfo(gone));
    LogCapture cap;
    CHTTPClient client;
    Prepare(client);
    const std::string url = "http://127.0.0.1:" + std::to_string(closedPort) + "/conninfo";
    EXPECT_EQ(client.Invoke(url.c_str()), 0);
    EXPECT_EQ(client.m_nStatus, 0);
    // The error is kept in the client as well as logged, while the status stays 0 because no reply
    // came.
    EXPECT_NE(client.m_nLastError, 0u);
    EXPECT_TRUE(cap.Has("HTTP SendRequest Fail : 12029")) << Dump(cap);
}

TEST_F(HttpClientTest, AnswerWithoutStatusIsAFailedAttempt)
{
    // The service closes the connection without a reply: status 0, nothing read, no retry.
    ASSERT_TRUE(m_sim.SetInfoNumber(m_info, "status", 0));
    CHTTPClient client;
    Prepare(client);
    EXPECT_EQ(client.Invoke(Url("/conninfo").c_str()), 0);
    EXPECT_EQ(client.m_nStatus, 0);
    EXPECT_TRUE(client.m_strBody.IsEmpty());
    // The service did receive the request; unlike a 504, a missing reply is not tried again.
    EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(HttpClientTest, UntrustedCertificateIsRefused)
{
    uint16_t tlsPort = 0;
    // A second service with a port and a record of its own; m_info plays no part in this test.
    const int tls = m_sim.OpenInfoTls(-1, &tlsPort);
    ASSERT_GE(tls, 0) << m_sim.Error();
    LogCapture cap;
    CHTTPClient client;
    Prepare(client);
    const std::string url = "https://127.0.0.1:" + std::to_string(tlsPort) + "/conninfo";
    EXPECT_EQ(client.Invoke(url.c_str()), 0);
    // Set from the scheme, so it holds even though the connection failed.
    EXPECT_EQ(client.m_bSecure, 1);
    EXPECT_EQ(client.m_nStatus, 0);
    EXPECT_TRUE(client.m_strBody.IsEmpty());
    EXPECT_TRUE(cap.Has("HTTP SendRequest Fail : 12045"));
    bool ok = false;
    // The attempt must end before any HTTP request is handed to the service.
    EXPECT_TRUE(m_sim.InfoRequests(tls, 0, &ok).empty());
    // Tells an empty record from a query that failed, which could return an empty list too.
    EXPECT_TRUE(ok);
}

TEST_F(HttpClientTest, UnknownSchemeIsRefusedBeforeTheNetwork)
{
    CHTTPClient client;
    Prepare(client);
    // The port is that of the running service, so the empty record shows that nothing was sent,
    // not that nobody was listening.
    const std::string url = "ftp://127.0.0.1:" + std::to_string(m_port) + "/conninfo";
    EXPECT_EQ(client.Invoke(url.c_str()), 0);
    EXPECT_EQ(client.m_nStatus, 0);
    EXPECT_TRUE(Requests().empty());
}

TEST_F(HttpClientTest, ResetKeepsASessionTheCallerOwns)
{
    platform::HttpHandle session = platform::HttpOpenSession(kUserAgent);
    ASSERT_NE(session, nullptr);
    {
        CHTTPClient first;
        first.m_hSession = session;
        // Set together with the handle: it tells the client to leave the session open when it is
        // reset or destroyed.
        first.m_bSessionNotOwned = 1;
        EXPECT_EQ(first.Invoke(Url("/first").c_str()), 1);
    } // destroying the client closes its connection and request, not the session
    CHTTPClient second;
    second.m_hSession = session;
    second.m_bSessionNotOwned = 1;
    // Fails if the first client's destructor closed the shared session.
    EXPECT_EQ(second.Invoke(Url("/second").c_str()), 1);
    // Drops the connection and request handles, which must go before the session they were opened
    // from.
    second.Reset();
    EXPECT_EQ(second.m_hConnect, nullptr);
    EXPECT_EQ(second.m_hRequest, nullptr);
    // The caller opened the session and closes it once, after both clients are done with it.
    platform::HttpClose(session);
    EXPECT_EQ(Requests().size(), 2u);
}
} // namespace
