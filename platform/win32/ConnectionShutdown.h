#pragma once
// The HTTP cancel's last resort: when closing WinINet's handles does not end a pending call
// (Wine), the connection under it is shut down, found among the process's sockets by its peer.

#include <cstdint>
#include <vector>

namespace platform
{
// Shuts down every socket of this process connected to port at one of addresses (IPv4, network
// order): the pending call on it returns, and WinINet closes it.
void ShutDownConnections(const std::vector<uint32_t>& addresses, uint16_t port);
} // namespace platform
