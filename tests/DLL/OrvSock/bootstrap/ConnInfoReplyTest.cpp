// The connection-information reply read from its body alone: its kind, its code, and the server
// it names, with every port outside 1-65535 taken as no port.

#include "ConnInfoReply.h"

#include <gtest/gtest.h>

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
    // Only code 200 yields a server. With 500 or no code, ip and port stay empty although the body
    // has them. 4294967297 is 2^32 + 1 and would pass as port 1 if it were cut to 32 bits.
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
        {"<other code=\"200\"/>", K::NotConnInfo, 0, "", 0},
        {"", K::NotConnInfo, 0, "", 0},
    };
    for (const ReplyCase& c : cases)
    {
        SCOPED_TRACE(c.body);
        const ConnInfoReply reply = ReadConnInfoReply(CAceStr(c.body));
        EXPECT_EQ(reply.kind, c.kind);
        EXPECT_EQ(reply.code, c.code);
        // EXPECT_STREQ treats a null pointer and "" as different, so a null Data() is turned into
        // "" first.
        EXPECT_STREQ(reply.server.Data() ? reply.server.Data() : "", c.server);
        EXPECT_EQ(reply.port, c.port);
    }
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
