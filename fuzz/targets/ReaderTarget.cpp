// The message reader, fed from memory through a socket whose waits and reads serve the input.
// Input: one control byte, then the stream. The control byte's low four bits are the most
// bytes one read returns (0: as many as asked), bits 4-6 make every k-th wait time out first
// (0 or 1: none), so messages arrive whole, in pieces and with quiet spells between them. A wait
// that times out is always followed by one that does not, so no read waits out its deadline.

#include "FuzzTargets.h"
#include "MemorySocket.h"

#include <cstring>
#include <string>

#include "protocol/BMBody.h"
#include "protocol/BMHead.h"
#include "socket/poll/PollMessage.h"

namespace
{
constexpr int kMaxMessages = 64;

bool IsUpperHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

bool IsCanonical(const char* bytes, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (!IsUpperHex(bytes[i])) return false;
    return true;
}
} // namespace

int FuzzReader(const uint8_t* data, size_t size)
{
    FuzzInit();
    if (size < 1) return 0;
    const char* stream = reinterpret_cast<const char*>(data + 1);
    MemorySocket socket(stream, size - 1, data[0] & 0x0F, (data[0] >> 4) & 0x07);
    CPollMessage message;

    for (int i = 0; i < kMaxMessages; ++i)
    {
        const size_t start = socket.Position();
        // A whole message at hand is read without a receive (a receiver goes on without waking
        // anyone only then).
        const bool atHand = CPollMessage::WholeMessageBuffered(socket);
        const size_t received = socket.Received();
        const int ok = message.Read(&socket);
        const size_t used = socket.Position() - start;
        if (atHand) FUZZ_CHECK(socket.Received() == received);
        // Nothing is reserved for an announced size alone, and a large buffer is given back.
        FUZZ_CHECK(message.m_nBufferSize >= 0 && message.m_nBufferSize <= CPollMessage::kKeptBufferSize);
        FUZZ_CHECK(message.m_pHead && message.m_pBody);
        if (!ok)
        {
            // A failed read says whether it left the stream inside a message: it did exactly when
            // it took some of its bytes (a refused head is all taken).
            if (message.LastFailure() == CPollMessage::Failure::None)
                FUZZ_CHECK(used == 0);
            else
                FUZZ_CHECK(used > 0);
            break;
        }
        FUZZ_CHECK(message.LastFailure() == CPollMessage::Failure::None);
        if (!message.m_pHead || !message.m_pBody) break;

        // One whole message and not a byte more.
        const CBMHead& head = *message.m_pHead;
        const CBMBody& body = *message.m_pBody;
        FUZZ_CHECK(head.nCommand != 0);
        FUZZ_CHECK(head.nBodyLength >= 0 && head.nBodyLength <= CPollMessage::kMaxBodyLength);
        const size_t expected = CBMHead::kWireSize + (head.nItemCount > 0 ? head.nBodyLength : 0);
        FUZZ_CHECK(used == expected);

        int64_t sum = 0;
        for (const CBMData* item : body)
            sum += CBMData::kLengthWidth + static_cast<int64_t>(item->nLength);
        FUZZ_CHECK(body.m_nSize == sum);
        FUZZ_CHECK(body.m_nSize <= head.nBodyLength);

        // A message written in canonical digits and decoded whole is sent back byte for byte.
        const bool whole =
            head.nItemCount == 0 || (body.GetCount() == head.nItemCount && body.m_nSize == head.nBodyLength);
        if (!whole || used != expected) continue;
        bool canonical = IsCanonical(stream + start, CBMHead::kWireSize);
        size_t at = start + CBMHead::kWireSize;
        for (const CBMData* item : body)
        {
            canonical = canonical && IsCanonical(stream + at, CBMData::kLengthWidth);
            at += CBMData::kLengthWidth + static_cast<size_t>(item->nLength);
        }
        if (!canonical) continue;
        CBMHead copy = head;
        socket.m_strSent.clear();
        FUZZ_CHECK(CPollMessage::Send(&socket, &copy, message.m_pBody) == 1);
        FUZZ_CHECK(socket.m_strSent == std::string(stream + start, used));
    }
    return 0;
}
