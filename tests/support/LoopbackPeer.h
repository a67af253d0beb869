#pragma once
// The server side of a TCP connection on 127.0.0.1 for transport tests. It listens on a port
// the system picks, accepts the client, sends bytes whole or in pieces, reads what the client
// sent, and ends the connection in an orderly way or with a reset. Every wait is bounded, in
// real milliseconds, so a failing test ends instead of hanging.

#include "TestTimes.h"
#include "platform/Clock.h"
#include "platform/Socket.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class LoopbackPeer
{
public:
    explicit LoopbackPeer(int backlog = 8);
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    uint16_t Port() const { return m_nPort; }
    bool IsListening() const { return m_hListener != platform::kInvalidSocket; }

    // Accepts the next connection within timeoutMs; a previous connection is closed first.
    bool Accept(uint32_t timeoutMs = kDueWaitMs);
    bool IsConnected() const { return m_hConnection != platform::kInvalidSocket; }
    int AcceptedCount() const { return m_nAccepted; }

    bool Send(const std::string& bytes);
    // Sends bytes in pieces of the given sizes (the rest as a last piece), pausing between them.
    bool SendInPieces(const std::string& bytes, const std::vector<size_t>& sizes, uint32_t pauseMs);

    // Reads until n bytes arrived, the client closed or timeoutMs passed; returns what arrived.
    std::string Receive(size_t n, uint32_t timeoutMs = kDueWaitMs);
    // Reads until nothing arrived for quietMs (or the client closed); returns what arrived.
    std::string ReceiveAvailable(uint32_t quietMs);
    // True when the client ended the connection within timeoutMs; data on the way is dropped.
    bool WaitClosedByClient(uint32_t timeoutMs);

    // Ends the connection with an orderly close, or so that the client sees a reset.
    void Close();
    void Reset();
    // Closes the listening socket: later connection attempts are refused.
    void StopListening();

    // Whether this platform reports a reset connection to the reader as WSAECONNRESET (Wine
    // reports it as an orderly close). Found once by a probe on loopback.
    static bool ResetIsReported();

private:
    platform::SocketHandle m_hListener = platform::kInvalidSocket;
    // Holds the port once listening stopped, so that connections to it stay refused and no
    // other test's listener takes it.
    platform::SocketHandle m_hReserved = platform::kInvalidSocket;
    platform::SocketHandle m_hConnection = platform::kInvalidSocket;
    uint16_t m_nPort = 0;
    int m_nAccepted = 0;
};

// Waits up to timeoutMs real milliseconds for condition() to become true, looking every
// millisecond or so; returns its last value.
template <class Condition> bool WaitUntil(Condition condition, uint32_t timeoutMs)
{
    const uint32_t start = platform::TickCount();
    while (!condition())
    {
        if (platform::TickCount() - start >= timeoutMs) return condition();
        platform::SleepMs(1);
    }
    return true;
}
