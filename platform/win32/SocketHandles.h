#pragma once
// Conversions between the interface's socket handles and Winsock's, and the loopback address,
// shared by the socket backend and its test helpers.

#include "WinApi.h"
#include "platform/Socket.h"

namespace platform
{
inline SOCKET Sock(SocketHandle s)
{
    return static_cast<SOCKET>(s);
}

inline SocketHandle Handle(SOCKET s)
{
    return s == INVALID_SOCKET ? kInvalidSocket : static_cast<SocketHandle>(s);
}

inline sockaddr_in LoopbackAddress(uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sa;
}
} // namespace platform
