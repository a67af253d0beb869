#include "socket/poll/PollMessage.h"

#include <cstring>

#include "log/LogEntry.h"
#include "protocol/HexField.h"

#include <new>

namespace
{
constexpr uint32_t kCommandMask = 0xFFFFFF;
constexpr uint32_t kPingCommand = 0xF00000;

unsigned Hex(const CQuroSocket* socket)
{
    return static_cast<unsigned>(socket->GetHandle());
}

void DeleteBody(CBMBody*& body)
{
    if (!body) return;
    body->DeleteAll();
    delete body;
    body = nullptr;
}
} // namespace

CPollMessage::~CPollMessage()
{
    delete m_pHead;
    DeleteBody(m_pBody);
}

void CPollMessage::Clear()
{
    if (m_pHead && !m_pSpareHead)
    {
        *m_pHead = CBMHead();
        m_pSpareHead.reset(m_pHead);
    }
    else
    {
        delete m_pHead;
    }
    m_pHead = nullptr;
    if (m_pBody && !m_pSpareBody)
    {
        m_pBody->DeleteAll();
        m_pSpareBody.reset(m_pBody);
        m_pBody = nullptr;
    }
    DeleteBody(m_pBody);
}

void CPollMessage::NewBody()
{
    DeleteBody(m_pBody);
    m_pBody = new (std::nothrow) CBMBody();
}

std::unique_ptr<CPollMessage> CPollMessage::NewMessage()
{
    return std::unique_ptr<CPollMessage>(new (std::nothrow) CPollMessage());
}

int CPollMessage::LoseFraming(const char* why)
{
    m_eFailure = Failure::FramingLost;
    m_pFailureText = why;
    return 0;
}

bool CPollMessage::WholeMessageBuffered(const CQuroSocket& socket)
{
    const int buffered = socket.Buffered();
    const char* head = socket.BufferedView();
    if (buffered < CBMHead::kWireSize || !head) return false;
    // The head's last two fields, read as CBMHead reads them: a message without items ends with
    // its head; one with a length Read refuses is not taken for a whole one.
    const int64_t items = static_cast<int32_t>(HexReadWhole32(head + 50, 2));
    if (items <= 0) return true;
    const int64_t length = static_cast<int32_t>(HexReadWhole32(head + 42, 8));
    return length > 0 && length <= kMaxBodyLength && buffered - CBMHead::kWireSize >= length;
}

int CPollMessage::Read(CQuroSocket* socket)
{
    m_eFailure = Failure::None;
    m_pFailureText = "";
    // A fresh head and an empty body, from the spares of the last Clear where there are any.
    delete m_pHead;
    m_pHead = m_pSpareHead ? m_pSpareHead.release() : new (std::nothrow) CBMHead();
    if (m_pSpareBody)
    {
        DeleteBody(m_pBody);
        m_pBody = m_pSpareBody.release();
    }
    else
    {
        NewBody();
    }
    if (!socket)
    {
        QLOG(LOG_ERROR, "CPollMessage::Read", "[--------] SOCKET IS NULL");
        return 0;
    }
    if (!m_pHead || !m_pBody)
    {
        QLOG(LOG_ERROR, "CPollMessage::Read", "[%08X] BODY MALLOC FAIL", Hex(socket));
        return 0;
    }

    char head[CBMHead::kWireSize + 1] = {};
    if (!socket->Read(head, CBMHead::kWireSize, "HEAD", 2))
    {
        const int e = socket->m_nError;
        const unsigned level = (e == platform::kSockInvalidArgument || e == 6) ? LOG_TRACE : LOG_ERROR;
        QLOG(level, "CPollMessage::Read", "[%08X] HEAD READ FAIL ERROR:%d", Hex(socket), e);
        // Part of a head came and the rest did not: the stream is no longer at a message start.
        return socket->m_nReceived > 0 ? LoseFraming("HEAD CUT SHORT") : 0;
    }
    if (!m_pHead->CopyFrom(head))
    {
        QLOG(LOG_ERROR, "CPollMessage::Read", "[%08X] HEAD COPY FAIL", Hex(socket));
        return LoseFraming("HEAD REFUSED");
    }
    if (m_pHead->nItemCount <= 0) return 1;

    const int32_t length = m_pHead->nBodyLength;
    if (length <= 0)
    {
        QLOG(LOG_ERROR, "CPollMessage::Read", "[%08X] BODY READ FAIL", Hex(socket));
        return LoseFraming("HEAD REFUSED");
    }
    if (length > kMaxBodyLength)
    {
        QLOG(LOG_ERROR, "CPollMessage::Read", "[%08X] BODY TOO LARGE %d > %d", Hex(socket),
             static_cast<int>(length), static_cast<int>(kMaxBodyLength));
        return LoseFraming("BODY TOO LARGE");
    }
    // A body that came with its head is decoded where the socket received it.
    if (const char* view = socket->TakeBufferedView(length))
    {
        m_pBody->CopyFrom(m_pHead, view, length);
        return 1;
    }
    if (length > m_nBufferSize)
    {
        m_pBuffer.reset();
        m_nBufferSize = 0;
        m_pBuffer.reset(new (std::nothrow) char[static_cast<size_t>(length)]);
        if (!m_pBuffer)
        {
            QLOG(LOG_ERROR, "CPollMessage::Read", "[%08X] BODY MALLOC FAIL", Hex(socket));
            return LoseFraming("BODY MALLOC FAIL");
        }
        m_nBufferSize = length;
    }
    if (!socket->Read(m_pBuffer.get(), length, "BODY", 4))
    {
        const int e = socket->m_nError;
        QLOG(e == platform::kSockInvalidArgument ? LOG_TRACE : LOG_ERROR, "CPollMessage::Read",
             "[%08X] BODY READ FAIL ERROR:%d", Hex(socket), e);
        ShrinkBuffer();
        return LoseFraming("BODY CUT SHORT");
    }
    // Items that decoded before a failing one are delivered; the decoder has logged the cause.
    m_pBody->CopyFrom(m_pHead, m_pBuffer.get(), length);
    ShrinkBuffer();
    return 1;
}

void CPollMessage::ShrinkBuffer()
{
    // The items were copied out of the buffer: a large one is not kept for the connection's life.
    if (m_nBufferSize <= kKeptBufferSize) return;
    m_pBuffer.reset();
    m_nBufferSize = 0;
}

int CPollMessage::Send(CQuroSocket* socket)
{
    return Send(socket, m_pHead, m_pBody);
}

int CPollMessage::Send(CQuroSocket* socket, CBMHead* head, CBMBody* body)
{
    if (!socket || !head) return 0;
    head->nItemCount = body ? body->GetCount() : 0;
    head->nBodyLength = body ? body->m_nSize : 0;
    QLOG(LOG_TRACE, "CPollMessage::Send", "메세지 전송 : MSG=%08X, COUNT:%3d, SIZE:%4d",
         static_cast<unsigned>(head->nCommand), static_cast<int>(head->nItemCount),
         static_cast<int>(head->nBodyLength));

    const int size = head->nBodyLength > 0 ? head->nBodyLength : 0;
    const int total = CBMHead::kWireSize + 1 + size;
    // Not zero-filled: the items overwrite it, and only what they leave is cleared.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<size_t>(total)]);
    if (!buffer) return 0;
    head->Encode(buffer.get());
    int written = 0;
    if (body && body->GetCount() > 0 && size > 0)
    {
        for (const CBMData* item : *body)
        {
            // A stop under way: a large message is not encoded to the end for nothing.
            if (socket->IsInterrupted()) return 0;
            const int n = item->CopyTo(buffer.get() + CBMHead::kWireSize + written,
                                       total - CBMHead::kWireSize - written);
            if (n < 0) break; // the item has logged that it does not fit
            written += n;
        }
    }
    std::memset(buffer.get() + CBMHead::kWireSize + written, 0,
                static_cast<size_t>(total - CBMHead::kWireSize - written));

    const uint32_t command = head->nCommand & kCommandMask;
    if (!socket->Send(buffer.get(), total - 1))
    {
        QLOG(LOG_ERROR, "CPollMessage::Send", "[%08X] SEND FAIL[MSG:%08X]", Hex(socket),
             static_cast<unsigned>(command));
        return 0;
    }
    if (command != kPingCommand)
        QLOG(LOG_TRACE, "CPollMessage::Send", "[%08X] 메세지 전송 : MSG:%08X 완료", Hex(socket),
             static_cast<unsigned>(command));
    return 1;
}
