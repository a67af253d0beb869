#pragma once
// CPollMessage: reads one framed message (52 head characters, then the body bytes the head
// announces) off a connected socket into a head and body it holds until the next read, and
// encodes and sends a head with an optional body in one socket Send.

#include "protocol/BMBody.h"
#include "protocol/BMHead.h"
#include "socket/QuroSocket.h"

#include <cstdint>
#include <memory>

class CPollMessage
{
public:
    // The largest body a head may announce: no caller-id or SMS notification comes near it, and
    // a larger announcement is refused before anything is allocated.
    static constexpr int32_t kMaxBodyLength = 1024 * 1024;
    // A buffer grown beyond this for one large message is given back after it.
    static constexpr int32_t kKeptBufferSize = 64 * 1024;

    // Why the last Read failed, as far as the stream's framing is concerned.
    enum class Failure
    {
        None,        // the read succeeded, or it failed before any byte of a message arrived
        FramingLost, // part of a message was read, or its head was refused: the next byte in the
                     // stream is not known to start a head
    };

    CPollMessage() = default;
    virtual ~CPollMessage();
    CPollMessage(const CPollMessage&) = delete;
    CPollMessage& operator=(const CPollMessage&) = delete;

    // Deletes the head and the body (a body taken over by a receiver is no longer here); the
    // body buffer stays. Their objects are kept for the next Read, emptied.
    virtual void Clear();
    // One whole message into m_pHead and m_pBody: 1, or 0 with the cause in the socket's
    // m_nError and LastFailure(). Every call starts with a fresh head and body, failed or not.
    virtual int Read(CQuroSocket* socket);
    // Whether the bytes socket has received and not read hold a whole message by its head, so
    // that the next Read finds it without a receive (or a wait). Reads nothing, logs nothing.
    static bool WholeMessageBuffered(const CQuroSocket& socket);
    // Sends this object's own head and body.
    virtual int Send(CQuroSocket* socket);
    virtual std::unique_ptr<CPollMessage> NewMessage();

    // Replaces the body with a new empty one.
    void NewBody();

    // What the last Read left of the stream's framing, and a short text saying why it was lost.
    Failure LastFailure() const { return m_eFailure; }
    const char* LastFailureText() const { return m_pFailureText; }

    // Encodes head and body (none: a message without items) and hands the 52 + m_nSize bytes
    // to the socket in one Send. Overwrites the head's nItemCount and nBodyLength from the body.
    static int Send(CQuroSocket* socket, CBMHead* head, CBMBody* body);

    // Owned; a receiver takes the body over by setting m_pBody to null.
    CBMHead* m_pHead = nullptr;
    CBMBody* m_pBody = nullptr;
    // Body bytes of a read whose body had not wholly arrived with its head (one that had is
    // decoded in the socket's receive buffer); grown on demand, given back after a message
    // larger than kKeptBufferSize.
    std::unique_ptr<char[]> m_pBuffer;
    int32_t m_nBufferSize = 0;

private:
    // Records that the framing was lost; returns 0 for the caller's return.
    int LoseFraming(const char* why);
    // Frees a buffer larger than kKeptBufferSize.
    void ShrinkBuffer();

    Failure m_eFailure = Failure::None;
    const char* m_pFailureText = "";
    // A cleared head and an emptied body, taken by the next Read instead of new ones.
    std::unique_ptr<CBMHead> m_pSpareHead;
    std::unique_ptr<CBMBody> m_pSpareBody;
};
