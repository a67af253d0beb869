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
    CPollMessage() = default;
    virtual ~CPollMessage();
    CPollMessage(const CPollMessage&) = delete;
    CPollMessage& operator=(const CPollMessage&) = delete;

    // Deletes the head and the body (a body taken over by a receiver is no longer here); the
    // body buffer stays.
    virtual void Clear();
    // One whole message into m_pHead and m_pBody: 1, or 0 with the cause in the socket's
    // m_nError. Every call starts with a fresh head and body, failed or not.
    virtual int Read(CQuroSocket* socket);
    // Sends this object's own head and body.
    virtual int Send(CQuroSocket* socket);
    virtual std::unique_ptr<CPollMessage> NewMessage();

    // Replaces the body with a new empty one.
    void NewBody();

    // Encodes head and body (none: a message without items) and hands the 52 + m_nSize bytes
    // to the socket in one Send. Overwrites the head's nItemCount and nBodyLength from the body.
    static int Send(CQuroSocket* socket, CBMHead* head, CBMBody* body);

    // Owned; a receiver takes the body over by setting m_pBody to null.
    CBMHead* m_pHead = nullptr;
    CBMBody* m_pBody = nullptr;
    // Body bytes of the last read; grown on demand, never shrunk.
    std::unique_ptr<char[]> m_pBuffer;
    int32_t m_nBufferSize = 0;
};
