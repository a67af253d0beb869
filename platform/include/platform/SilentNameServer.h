#pragma once
// A name server of the process's own that receives queries and never answers, so that a test
// can make host name look-ups hang as they do when the network's resolver is unreachable.
// The calling thread enters a mount namespace of its own in which /etc/resolv.conf names a UDP
// socket on a loopback address of this object's, and /etc/nsswitch.conf sends host names to it;
// threads that thread starts later inherit it. Linux only, where look-ups read those files
// (Wine passes its look-ups to them as well); binding port 53 needs root.
// For tests only: defined in orv_platform_testing, which the modules do not link.

#include <cstdint>
#include <string>

namespace platform
{
class SilentNameServer
{
public:
    SilentNameServer() = default;
    ~SilentNameServer(); // the namespace stays: the process ends with it
    SilentNameServer(const SilentNameServer&) = delete;
    SilentNameServer& operator=(const SilentNameServer&) = delete;

    // Whether this process can have one; why not when it cannot (the test is then skipped).
    static bool Possible(std::string* why);
    // Binds the socket and points this thread's look-ups at it; false with why.
    bool Start(std::string* why);
    // Whether a query has arrived, waiting at most ms for one; the queries found are taken.
    bool QueryArrived(uint32_t ms);

private:
    intptr_t m_socket = -1;
};
} // namespace platform
