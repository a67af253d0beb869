// The plain-http client: which requests it takes from libcurl, and that the bytes it sends are
// the ones libcurl sent for the same request (captured from libcurl 7.88 for these cases).

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "PlainHttp.h"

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
