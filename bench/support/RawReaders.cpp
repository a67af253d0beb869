/*
 * Cuts a byte stream into messages: a 52-byte head with hexadecimal text fields, then a body of
 * items, each behind its 8-digit length. ExactReader asks the socket for just the bytes the
 * current step needs, while BufferedReader takes whatever has arrived and parses inside its
 * buffer. Both pass through ParseHead and then ParseItems, and their items point into the reader's
 * own buffer, so the next call to Next may overwrite them.
 */
#include "RawReaders.h"

#include <cstring>

namespace bench
{
namespace
{
// The bytes of a message's head.
constexpr size_t kHeadBytes = 52;

// Digit values of upper-case hexadecimal characters; anything else reads as 0 here (the
// references are fed well-formed streams only).
struct HexTable
{
    uint8_t value[256] = {};
    HexTable()
    {
        for (int c = '0'; c <= '9'; ++c)
            value[c] = static_cast<uint8_t>(c - '0');
        for (int c = 'A'; c <= 'F'; ++c)
            value[c] = static_cast<uint8_t>(c - 'A' + 10);
    }
};
const HexTable kHex;

// Each digit shifts the value by four bits, so "0000001A" gives 26; eight digits fill the 32 bits
// exactly.
uint32_t Hex(const char* text, int width)
{
    uint32_t value = 0;
    for (int i = 0; i < width; ++i)
        value = value << 4 | kHex.value[static_cast<uint8_t>(text[i])];
    return value;
}
} // namespace

bool ParseHead(const char* head, uint32_t& command, int32_t& bodyLength, int& items)
{
    command = Hex(head + 2, 8);
    // Lengths from 80000000 upwards turn negative here and are refused by the check below.
    bodyLength = static_cast<int32_t>(Hex(head + 42, 8));
    // Two digits give at most 255, which is the size of RawMessage::item.
    items = static_cast<int>(Hex(head + 50, 2));
    return bodyLength >= 0 && (items > 0) == (bodyLength > 0);
}

bool ParseItems(const char* body, int32_t length, RawMessage& out)
{
    int32_t at = 0;
    for (int i = 0; i < out.items; ++i)
    {
        if (length - at < 8) return false;
        const uint32_t n = Hex(body + at, 8);
        // Compared by subtraction, so a huge n cannot overflow a sum; the check above keeps the
        // right side from going negative. For the body "00000003abc", n is 3 and 11 - 0 - 8 leaves
        // exactly 3.
        if (n > static_cast<uint32_t>(length - at - 8)) return false;
        out.item[i] = RawItem{body + at + 8, n};
        at += 8 + static_cast<int32_t>(n);
    }
    return true;
}

bool ExactReader::ReadExactly(char* at, int n)
{
    while (n > 0)
    {
        // A stream may deliver fewer bytes than asked for, hence the loop; n == 0 succeeds without
        // touching the socket.
        const int got = platform::SocketRecv(m_socket, at, n);
        if (got <= 0) return false;
        at += got;
        n -= got;
    }
    return true;
}

bool ExactReader::Next(RawMessage& out)
{
    char head[kHeadBytes];
    int32_t length = 0;
    if (!ReadExactly(head, kHeadBytes) || !ParseHead(head, out.command, length, out.items)) return false;
    // Only grows, so once the largest message has been seen no further allocation happens.
    if (m_body.size() < static_cast<size_t>(length)) m_body.resize(static_cast<size_t>(length));
    return ReadExactly(m_body.data(), length) && ParseItems(m_body.data(), length, out);
}

bool BufferedReader::WholeBuffered() const
{
    const size_t have = m_end - m_begin;
    if (have < kHeadBytes) return false;
    uint32_t command = 0;
    int32_t length = 0;
    int items = 0;
    return ParseHead(m_buffer.data() + m_begin, command, length, items) &&
           have >= kHeadBytes + static_cast<size_t>(length);
}

bool BufferedReader::Next(RawMessage& out)
{
    for (;;)
    {
        const size_t have = m_end - m_begin;
        // Stays -1 until a complete head has been parsed, which decides below how much room is
        // needed.
        int32_t length = -1;
        if (have >= kHeadBytes)
        {
            const char* head = m_buffer.data() + m_begin;
            if (!ParseHead(head, out.command, length, out.items)) return false;
            if (have >= kHeadBytes + static_cast<size_t>(length))
            {
                // The message is consumed before its items are cut, but its bytes stay in place
                // until a later call moves or overwrites them.
                m_begin += kHeadBytes + static_cast<size_t>(length);
                return ParseItems(head + kHeadBytes, length, out);
            }
        }
        // Not a whole message: keep the part, make room, receive what the socket has.
        if (m_begin > 0)
        {
            std::memmove(m_buffer.data(), m_buffer.data() + m_begin, have);
            m_begin = 0;
            m_end = have;
        }
        const size_t need = length >= 0 ? kHeadBytes + static_cast<size_t>(length) : kHeadBytes;
        // have is below need at this point, so after this the free space behind m_end is at least
        // one byte and recv is not asked for zero. A body of 100000 bytes grows the buffer to
        // 100052.
        if (m_buffer.size() < need) m_buffer.resize(need);
        const int got = platform::SocketRecv(m_socket, m_buffer.data() + m_end,
                                             static_cast<int>(m_buffer.size() - m_end));
        ++m_receives;
        if (got <= 0) return false;
        m_end += static_cast<size_t>(got);
    }
}
} // namespace bench
