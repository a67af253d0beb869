#pragma once
// CQuroSocket: the client-side TCP socket with a bounded connect, an exact-length read within a
// time-out and a send in chunks of at most 2048 bytes. Failures return 0 and leave the cause in
// m_nError and m_nStatus.
//
// Reads go through a receive buffer: one receive takes whatever the socket holds (up to 64 KiB),
// and the exact-length reads that follow are served from it without a wait or a system call
// until it runs dry. A wait that found the socket readable is not repeated before the receive.
//
// Threads: one thread (the owner) makes every call except Interrupt. Another thread that wants
// the owner's waits to end calls Interrupt, which shuts the socket down but leaves the handle
// open; only the owner closes it. A handle is therefore never closed while the owner may still
// wait on it, and its number cannot be handed out again underneath a running wait. The handle
// lock keeps Interrupt from using a handle that the owner is closing at the same moment.

#include "platform/NameLookup.h"
#include "platform/Socket.h"
#include "util/EString.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class CQuroSocket
{
public:
    // m_nStatus values.
    enum : int32_t
    {
        STATUS_NONE = 0,
        STATUS_TIMEOUT = 1,     // the wait timed out
        STATUS_CLOSED = 2,      // no socket, an error condition, or the peer closed
        STATUS_NO_SOCKET = 3,   // socket() failed
        STATUS_PENDING = 0xF000 // a connection is being waited for, or the wait failed
    };
    static constexpr int kSendChunk = 2048;
    // Bytes one receive asks for; a read of at least half this much goes straight to the caller.
    static constexpr int kReceiveBufferSize = 64 * 1024;

    CQuroSocket();
    // Does not close: the owner closes first.
    virtual ~CQuroSocket();
    CQuroSocket(const CQuroSocket&) = delete;
    CQuroSocket& operator=(const CQuroSocket&) = delete;

    virtual void Init();
    virtual int Connect(const char* host, int port, int timeoutSec, int bReuseAddr);
    virtual int Close();
    // Bit set: 1 readable, 2 writable, 0 neither (m_nStatus tells why). s defaults to m_hSocket.
    virtual int Select(int mode, int seconds, platform::SocketHandle s = platform::kInvalidSocket);
    virtual int SendBytes(const char* buffer, int n);
    virtual int RecvBytes(char* buffer, int n);

    int Read(char* buffer, int n, const char* label, int count);
    int Send(const char* buffer, int n);
    void SetNonBlocking(platform::SocketHandle s, int on);

    // From any thread: ends every wait on the open socket (or the connection being made, its
    // host name look-up included) at once; the owner then sees the connection as closed and
    // closes it. Returns 1 when there was a socket to shut down. The interrupt stays in force: a
    // Connect that comes later fails at once, so a stop that finds no socket yet still ends the
    // next connection attempt.
    int Interrupt();
    bool IsInterrupted() const { return m_bInterrupted.load(); }
    // Lets Connect make connections again after an Interrupt.
    void ClearInterrupt();

    // Bytes received from the open connection and not yet read.
    int Buffered() const { return m_nRecvEnd - m_nRecvBegin; }
    // The next n received bytes where they lie in the receive buffer, taken as read, when all of
    // them are there; else null and nothing is taken. Valid until the next call on the socket.
    const char* TakeBufferedView(int n);
    // The bytes received and not yet read (Buffered() of them), without taking them.
    const char* BufferedView() const { return m_pRecv ? m_pRecv.get() + m_nRecvBegin : nullptr; }

    platform::SocketHandle GetHandle() const { return m_hSocket.load(); }
    bool IsOpen() const { return GetHandle() != platform::kInvalidSocket; }

    // The owner thread changes the handle under m_handleLock; other threads only read it.
    std::atomic<platform::SocketHandle> m_hSocket{platform::kInvalidSocket};
    CEString m_strHost;
    int32_t m_nPort = 0;
    int32_t m_nId = 0;
    int32_t m_nError = 0;
    int32_t m_nStatus = 0;
    int32_t m_nReceived = 0;
    int32_t m_nTimeout = 10;
    int32_t m_nConnectWait = 5;

protected:
    // For a stand-in whose Select finds bytes without the system: what the real Select records
    // when it finds the socket readable, so that the read that follows does not wait again.
    void MarkReadable() { m_bReadable = true; }

private:
    // Waits until the socket can take more bytes or the transport-clock deadline has passed;
    // 1 when sending may go on.
    int WaitWritable(int64_t deadline);
    // Shutdown and close of a socket that Connect made but has not kept.
    void Discard(platform::SocketHandle s);
    // Copies up to n buffered bytes to buffer; returns how many.
    int TakeBuffered(char* buffer, int n);
    // One receive for a read that still needs `left` bytes at `to`: into the receive buffer
    // (then as much as fits into to) or, for a large rest, straight into to. Returns the
    // receive's result; *taken is what reached to.
    int ReceiveFor(char* to, int left, int* taken);
    // Forgets what was received on a connection that is gone.
    void DropReceived();

    // The receive buffer, owned by the owner thread: bytes [m_nRecvBegin, m_nRecvEnd) are unread.
    std::unique_ptr<char[]> m_pRecv;
    int m_nRecvBegin = 0;
    int m_nRecvEnd = 0;
    // The last Select on m_hSocket found it readable and no receive has been made since.
    bool m_bReadable = false;

    std::mutex m_handleLock;
    // The socket of a Connect in progress, so that Interrupt can end its wait too.
    platform::SocketHandle m_hConnecting = platform::kInvalidSocket;
    std::atomic<bool> m_bInterrupted{false}; // set under m_handleLock
    // The host name look-up of Connect, which Interrupt ends.
    platform::NameLookup m_lookUp;
};
