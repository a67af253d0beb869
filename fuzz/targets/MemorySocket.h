#pragma once
// A socket whose waits and reads serve bytes from memory, for the targets that feed the message
// reader: one read returns at most chunk bytes (0: as many as asked), and every timeoutEvery-th
// wait times out first (0 or 1: none). A wait that times out is always followed by one that does
// not, so no read waits out its deadline; after the last byte the peer has closed.

#include <cstddef>
#include <cstring>
#include <string>

#include "socket/QuroSocket.h"

class MemorySocket : public CQuroSocket
{
public:
    MemorySocket(const char* bytes, size_t size, int chunk, int timeoutEvery)
        : m_pBytes(bytes), m_nSize(size), m_nChunk(chunk),
          m_nTimeoutEvery(timeoutEvery >= 2 ? timeoutEvery : 0)
    {
        // Any handle but the invalid one: the reader only prints it.
        m_hSocket.store(0x1234);
    }
    // Nothing to close: the handle was never the system's.
    ~MemorySocket() override { m_hSocket.store(platform::kInvalidSocket); }

    int Select(int mode, int, platform::SocketHandle) override
    {
        if (mode & 2) return 2;
        if (m_nTimeoutEvery > 0 && ++m_nWaits % m_nTimeoutEvery == 0)
        {
            m_nStatus = STATUS_TIMEOUT;
            return 0;
        }
        if (m_nPos >= m_nSize)
        {
            m_nStatus = STATUS_CLOSED; // the peer closed after the last byte
            return 0;
        }
        return 1;
    }

    int RecvBytes(char* buffer, int n) override
    {
        size_t take = m_nSize - m_nPos;
        if (n >= 0 && static_cast<size_t>(n) < take) take = static_cast<size_t>(n);
        if (m_nChunk > 0 && static_cast<size_t>(m_nChunk) < take) take = static_cast<size_t>(m_nChunk);
        std::memcpy(buffer, m_pBytes + m_nPos, take);
        m_nPos += take;
        return static_cast<int>(take);
    }

    int SendBytes(const char* buffer, int n) override
    {
        m_strSent.append(buffer, static_cast<size_t>(n));
        return n;
    }

    // Where the reader stands in the stream: what was handed over, less what waits in the
    // socket's receive buffer.
    size_t Position() const { return m_nPos - static_cast<size_t>(Buffered()); }
    // How many bytes the socket's receives have taken so far.
    size_t Received() const { return m_nPos; }
    std::string m_strSent;

private:
    const char* m_pBytes;
    size_t m_nSize;
    size_t m_nPos = 0;
    int m_nChunk;
    int m_nTimeoutEvery;
    int m_nWaits = 0;
};
