// The connection-information reply read from its body alone: its kind, its code, and the server
// it names, with every port outside 1-65535 taken as no port.

#include "ConnInfoReply.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
// One reply body and what must be read from it. An empty server text stands for both an empty and
// a null string.
struct ReplyCase
{
    const char* body;
    ConnInfoReply::Kind kind;
    // 0 when the code attribute is missing or the body is no connection information.
    int64_t code;
    const char* server;
    int32_t port;
};

TEST(ConnInfoReply, KindCodeServerAndPort)
{
    using K = ConnInfoReply::Kind;
    const ReplyCase cases[] = {
        {"<quro_data code=\"200\"><ip>10.0.0.1</ip><port>5000</port></quro_data>", K::Server, 200, "10.0.0.1",
         5000},
        {"<quro_data code=\"200\"><ip>h</ip><port>1</port></quro_data>", K::Server, 200, "h", 1},
        {"<quro_data code=\"200\"><ip>h</ip><port>65535</port></quro_data>", K::Server, 200, "h", 65535},
        // Ports a socket cannot use are no port, instead of another port cut to 16 bits.
        {"<quro_data code=\"200\"><ip>h</ip><port>65536</port></quro_data>", K::Server, 200, "h", 0},
        {"<quro_data code=\"200\"><ip>h</ip><port>99999</port></quro_data>", K::Server, 200, "h", 0},
        {"<quro_data code=\"200\"><ip>h</ip><port>-1</port></quro_data>", K::Server, 200, "h", 0},
        {"<quro_data code=\"200\"><ip>h</ip><port>4294967297</port></quro_data>", K::Server, 200, "h", 0},
        {"<quro_data code=\"200\"><ip>h</ip><port>5000x</port></quro_data>", K::Server, 200, "h", 0},
        {"<quro_data code=\"200\"><port>5000</port></quro_data>", K::Server, 200, "", 5000},
        {"<quro_data code=\"500\"><ip>h</ip><port>5000</port></quro_data>", K::Refused, 500, "", 0},
        {"<quro_data><ip>h</ip></quro_data>", K::Refused, 0, "", 0},
        // An "ip" that is neither an address nor a host name is kept for the log, with no port.
        {"<quro_data code=\"200\"><ip>127.0.0.1\r\nFAKE LINE</ip><port>5000</port></quro_data>", K::BadHost,
         200, "127.0.0.1\r\nFAKE LINE", 0},
        {"<quro_data code=\"200\"><ip>0x7f.1</ip><port>5000</port></quro_data>", K::BadHost, 200, "0x7f.1",
         0},
        {"<quro_data code=\"200\"><ip>127.0.0.1 x</ip><port>5000</port></quro_data>", K::BadHost, 200,
         "127.0.0.1 x", 0},
        {"<quro_data code=\"200\"><ip>server-1.example</ip><port>5000</port></quro_data>", K::Server, 200,
         "server-1.example", 5000},
        {"<other code=\"200\"/>", K::NotConnInfo, 0, "", 0},
        {"", K::NotConnInfo, 0, "", 0},
    };
    for (const ReplyCase& c : cases)
    {
        SCOPED_TRACE(c.body);
        const ConnInfoReply reply = ReadConnInfoReply(CAceStr(c.body));
        EXPECT_EQ(reply.kind, c.kind);
        EXPECT_EQ(reply.code, c.code);
        EXPECT_STREQ(reply.server.Data() ? reply.server.Data() : "", c.server);
        EXPECT_EQ(reply.port, c.port);
    }
}

TEST(ConnInfoReply, ServerHostIsAnAddressOrAName)
{
    const char* const accepted[] = {
        "127.0.0.1",        "0.0.0.0", "255.255.255.255", "10.20.30.40", "h",  "localhost",
        "server-1.example", "a.b.c.d", "example.com.",    "1.2.3.com",   "x1", "A-Z.Example",
    };
    for (const char* host : accepted)
        EXPECT_TRUE(IsServerHost(host, static_cast<int>(std::strlen(host)))) << host;

    const std::string refused[] = {
        "",
        "127.0.0.1\r\nFAKE LINE",
        "127.0.0.1\n",
        "127.0.0.1 x",
        " 127.0.0.1",
        "127.0.0.1\t",
        std::string("127.0.0.1\0x", 11),
        "a\x1b[2J",
        "host\x7f",
        "\xED\x95\x9C.example", // only ASCII names resolve
        "a_b.example",
        "a/b",
        "a:80",
        // Number forms other than four plain decimals, which the address reader takes as well.
        "0x7f.1",
        "0x7f000001",
        "0X7F.0.0.1",
        "127.1",
        "127.0.1",
        "2130706433",
        "010.0.0.1",
        "127.0.0.01",
        "127.0.0.256",
        "1.2.3.4.5",
        "1.2.3.4.",
        "1..2.3",
        ".",
        "..",
        "127.0.0.1a",
        "a.1",
        "a.0x7f",
        "-.1e5",
    };
    for (const std::string& host : refused)
        EXPECT_FALSE(IsServerHost(host.data(), static_cast<int>(host.size()))) << host;
    EXPECT_FALSE(IsServerHost(nullptr, 0));
}

TEST(ConnInfoReply, PortOrZeroKeepsOnlyUsablePorts)
{
    // Both ends of the range, 1 and 65535, belong to it.
    for (int64_t port : {int64_t{1}, int64_t{80}, int64_t{65535}})
        EXPECT_EQ(PortOrZero(port), port);
    // Cut to 16 bits, 105351 would become 39815 and -65535 would become 1, both believable ports.
    // The check must come before any narrowing.
    for (int64_t port : {int64_t{0}, int64_t{-1}, int64_t{65536}, int64_t{105351}, int64_t{-65535}})
        EXPECT_EQ(PortOrZero(port), 0) << port;
}
} // namespace
