// The plain-http client: which requests it takes from libcurl, and that the bytes it sends are
// the ones libcurl sent for the same request (captured from libcurl 7.88 for these cases).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

#include "PlainHttp.h"
#include "platform/Http.h"
#include "platform/Socket.h"

namespace
{
struct TakesCase
{
    const char* host;
    const char* path;
    bool taken;
};

TEST(PlainHttp, TakesOnlyWhatGoesOutUnchanged)
{
    const TakesCase cases[] = {
        {"127.0.0.1", "/connection", true},
        {"info.example.com", "/a/b?x=1&y=%41", true},
        {"my_host-1", "/", true},
        {"", "/", false},                // no host
        {"2130706433", "/", false},      // a numeric form the URL parser rewrites
        {"0x7f.1", "/", false},          // likewise
        {"::1", "/", false},             // IPv6 literal
        {"h\xC3\xA9st", "/", false},     // a name for IDN
        {"host", "/a/../b", false},      // dot segment
        {"host", "/a/./b", false},       // dot segment
        {"host", "/a b", false},         // blank
        {"host", "/a#frag", false},      // fragment
        {"host", "/caf\xC3\xA9", false}, // bytes above 0x7E
        {"host", "relative", false},     // no leading slash
        {"host", "/a?q=/../x", true},    // dots in the query are not a segment
    };
    for (const TakesCase& c : cases)
        EXPECT_EQ(platform::PlainHttpTakes(c.host, c.path), c.taken) << c.host << " " << c.path;
}

TEST(PlainHttp, AProxyInTheEnvironmentLeavesTheRequestToLibcurl)
{
    for (const char* name : {"http_proxy", "all_proxy", "ALL_PROXY"})
    {
        setenv(name, "http://127.0.0.1:1", 1);
        EXPECT_FALSE(platform::PlainHttpTakes("127.0.0.1", "/")) << name;
        unsetenv(name);
    }
    EXPECT_TRUE(platform::PlainHttpTakes("127.0.0.1", "/"));
}

struct BytesCase
{
    const char* name;
    uint16_t port;
    const char* userAgent;
    std::vector<std::string> headers;
    std::string body;
    std::string expected;
};

TEST(PlainHttp, RequestBytesAreLibcurls)
{
    const BytesCase cases[] = {
        {"the session's request",
         44869,
         "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.1; Trident/7.0;)",
         {"Accept: text/html, text/xml, */*", "Referer:http://127.0.0.1",
          "Content-Type: application/x-www-form-urlencoded", "Expect:"},
         "",
         "POST /connection HTTP/1.1\r\nHost: 127.0.0.1:44869\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE "
         "7.0; Windows "
         "NT 6.1; Trident/7.0;)\r\nAccept: text/html, text/xml, "
         "*/*\r\nReferer:http://127.0.0.1\r\nContent-Type: "
         "application/x-www-form-urlencoded\r\nContent-Length: 0\r\n\r\n"},
        {"defaults, port 80, a body",
         80,
         "",
         {"Expect:"},
         "a=1&b=2",
         "POST /connection HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\nContent-Length: 7\r\nContent-Type: "
         "application/x-www-form-urlencoded\r\n\r\na=1&b=2"},
        {"replaced and removed lines",
         0,
         "ua",
         {"Host: other", "User-Agent: mine", "Accept:", "X-Empty;", "NoColon"},
         "",
         "POST /connection HTTP/1.1\r\nHost: other\r\nUser-Agent: mine\r\nX-Empty:\r\nContent-Length: 0\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\n\r\n"},
    };
    for (const BytesCase& c : cases)
    {
        platform::PlainRequest request;
        request.host = "127.0.0.1";
        request.port = c.port;
        request.path = "/connection";
        request.userAgent = c.userAgent;
        request.headers = c.headers;
        EXPECT_EQ(platform::PlainHttpRequestBytes(request, c.body.data(), c.body.size()), c.expected)
            << c.name;
    }
}
} // namespace

namespace
{
// Answers the connections of listener one after another, each with its reply once its request's
// headers are in; an empty reply closes the connection at once.
void Serve(platform::SocketHandle listener, const std::vector<std::string>& replies)
{
    for (const std::string& reply : replies)
    {
        const platform::SocketHandle s = platform::SocketAccept(listener);
        if (s == platform::kInvalidSocket) return;
        if (reply.empty())
        {
            platform::SocketClose(s);
            continue;
        }
        char buffer[4096];
        std::string request;
        while (request.find("\r\n\r\n") == std::string::npos &&
               platform::SocketWait(s, platform::kSocketReadable, 5000) > 0)
        {
            const int n = platform::SocketRecv(s, buffer, sizeof buffer);
            if (n <= 0) break;
            request.append(buffer, static_cast<size_t>(n));
        }
        platform::SocketSend(s, reply.data(), static_cast<int>(reply.size()));
        platform::SocketShutdown(s);
        platform::SocketClose(s);
    }
}

bool Post(uint16_t port, bool secure, std::string* body)
{
    const platform::HttpHandle session = platform::HttpOpenSession("test");
    const platform::HttpHandle connection = platform::HttpConnect(session, "127.0.0.1", port);
    const platform::HttpHandle request = platform::HttpOpenPost(connection, "/info", nullptr, secure);
    platform::HttpSetTimeouts(request, 5000);
    const bool sent = platform::HttpSend(request, nullptr, 0, "a=1", 3);
    char chunk[512];
    for (int n; sent && body && (n = platform::HttpRead(request, chunk, sizeof chunk)) > 0;)
        body->append(chunk, static_cast<size_t>(n));
    platform::HttpClose(request);
    platform::HttpClose(connection);
    platform::HttpClose(session);
    return sent;
}

// Whether the watched file was opened since the last look.
bool Opened(int watch)
{
    char events[4096];
    bool opened = false;
    for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;)
        opened = true;
    return opened;
}

TEST(PlainHttp, APlainRequestLeavesTheTlsLibraryAloneAndAnHttpsOneStartsIt)
{
    // The TLS library reads the file OPENSSL_CONF names when it is initialised.
    char folder[] = "/tmp/orv-tls-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string config = std::string(folder) + "/openssl.cnf";
    {
        std::FILE* file = std::fopen(config.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs("# empty\n", file);
        std::fclose(file);
    }
    setenv("OPENSSL_CONF", config.c_str(), 1);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, config.c_str(), IN_OPEN), 0);

    uint16_t port = 0;
    const platform::SocketHandle listener = platform::SocketListenLoopback(&port, 4);
    ASSERT_NE(listener, platform::kInvalidSocket);
    const std::vector<std::string> replies = {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", ""};
    std::thread server(Serve, listener, replies);
    std::string body;
    EXPECT_TRUE(Post(port, false, &body));
    EXPECT_EQ(body, "ok");
    EXPECT_FALSE(Opened(watch)) << "the plain request initialised the TLS library";
    // An https request to the same service fails its handshake, but libcurl has started by then.
    EXPECT_FALSE(Post(port, true, nullptr));
    EXPECT_TRUE(Opened(watch)) << "libcurl did not start for https";
    server.join();
    platform::SocketClose(listener);
    close(watch);
    unsetenv("OPENSSL_CONF");
    std::remove(config.c_str());
    rmdir(folder);
}
} // namespace
