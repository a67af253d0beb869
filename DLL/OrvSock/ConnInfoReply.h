#pragma once
// The connection-information service's reply, read from its body alone: whether it is a
// connection-information document, its result code, and the server it names.

#include <cstdint>

#include "util/AceStr.h"

struct ConnInfoReply
{
    enum class Kind
    {
        NotConnInfo, // no top-level "quro_data": the session ends
        Refused,     // "quro_data" with a code other than 200
        Server,      // code 200: server and port (either may be empty or 0)
        BadHost,     // code 200, but "ip" is neither an address nor a host name: server holds it
        Unread,      // no memory to read it: the look-up failed and is made again
    };
    Kind kind = Kind::NotConnInfo;
    int64_t code = 0;
    CAceStr server;
    int32_t port = 0; // 0 when missing, unreadable or outside 1-65535
};

ConnInfoReply ReadConnInfoReply(const CAceStr& body);

// A port text as the reply and the cache give it: its decimal value when that is 1-65535,
// else 0 (no port).
int32_t PortOrZero(int64_t value);

// Whether host (length bytes) names a server the session may connect to: a dotted-decimal IPv4
// address (four numbers 0-255 without leading zeros), or a host name of letters, digits, '-'
// and '.' whose last part begins with a letter (so that no address reader takes it for a
// number). Refused: blanks and control bytes (the address reader stops at a blank and uses
// what came before) and the shortened, octal and hexadecimal number forms ("127.1",
// "010.0.0.1", "0x7f.1").
bool IsServerHost(const char* host, int length);
