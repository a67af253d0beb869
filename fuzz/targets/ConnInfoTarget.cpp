// The connection-information reply, read from its body alone.

#include "FuzzTargets.h"

#include <cstring>
#include <string>

#include "ConnInfoReply.h"
#include "log/LogEntry.h"

int FuzzConnInfo(const uint8_t* data, size_t size)
{
    FuzzInit();
    const CAceStr body(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const ConnInfoReply reply = ReadConnInfoReply(body);

    // A port is a usable one or none.
    FUZZ_CHECK(reply.port == 0 || (reply.port >= 1 && reply.port <= 65535));
    switch (reply.kind)
    {
    case ConnInfoReply::Kind::NotConnInfo:
        FUZZ_CHECK(reply.code == 0 && reply.port == 0 && reply.server.IsEmpty());
        break;
    case ConnInfoReply::Kind::Refused:
        FUZZ_CHECK(reply.code != 200 && reply.port == 0 && reply.server.IsEmpty());
        break;
    case ConnInfoReply::Kind::Server:
        // A server named is an address or a host name: no blank, no control byte.
        FUZZ_CHECK(reply.code == 200);
        FUZZ_CHECK(reply.server.IsEmpty() || IsServerHost(reply.server.Data(), reply.server.Length()));
        for (int i = 0; i < reply.server.Length(); ++i)
            FUZZ_CHECK(static_cast<unsigned char>(reply.server.Data()[i]) > 0x20);
        break;
    case ConnInfoReply::Kind::BadHost:
        FUZZ_CHECK(reply.code == 200 && reply.port == 0 && !reply.server.IsEmpty());
        FUZZ_CHECK(!IsServerHost(reply.server.Data(), reply.server.Length()));
        break;
    case ConnInfoReply::Kind::Unread:
        FUZZ_CHECK(reply.port == 0 && reply.server.IsEmpty());
        break;
    }
    // The refused text as the log shows it: one line, whatever came.
    const std::string shown = EscapeForLog(reply.server.Data(), static_cast<size_t>(reply.server.Length()));
    FUZZ_CHECK(shown.find_first_of("\r\n") == std::string::npos);
    // The port rule on its own, for every value the input's first eight bytes spell.
    if (size >= 8)
    {
        int64_t value = 0;
        std::memcpy(&value, data, sizeof value);
        const int32_t port = PortOrZero(value);
        FUZZ_CHECK(port == (value >= 1 && value <= 65535 ? value : 0));
    }
    return 0;
}
