#pragma once
// Two readers of the message stream that serve as references: the exact-length reader does what
// the library's reader does at the system's level (a head's 52 bytes, then the body's bytes,
// each read by blocking recv calls, no waits), and the buffered reader receives up to 64 KiB at
// a time and cuts whole messages out of its buffer (no copy, no allocation per message): the
// limit a reader of this format can come near.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Socket.h"

namespace bench
{
struct RawItem
{
    const char* data;
    uint32_t length;
};

struct RawMessage
{
    uint32_t command = 0;
    int items = 0;
    RawItem item[255];
};

// The head's command, body length and item count; false when the head does not frame a body
// (count and length disagree).
bool ParseHead(const char* head, uint32_t& command, int32_t& bodyLength, int& items);
// Cuts the body into items; false when they do not fit.
bool ParseItems(const char* body, int32_t length, RawMessage& out);

class ExactReader
{
public:
    explicit ExactReader(platform::SocketHandle s) : m_socket(s) {}
    // The next message; its items point into the reader's buffer until the next call. False when
    // the peer closed or the stream failed.
    bool Next(RawMessage& out);

private:
    bool ReadExactly(char* at, int n);

    platform::SocketHandle m_socket;
    std::vector<char> m_body;
};

class BufferedReader
{
public:
    static constexpr int kReceive = 64 * 1024;

    explicit BufferedReader(platform::SocketHandle s) : m_socket(s), m_buffer(kReceive) {}
    bool Next(RawMessage& out);
    // recv calls made so far.
    int64_t Receives() const { return m_receives; }
    // Whether the next Next needs no recv: a whole message is in the buffer.
    bool WholeBuffered() const;

private:
    platform::SocketHandle m_socket;
    std::vector<char> m_buffer;
    size_t m_begin = 0;
    size_t m_end = 0;
    int64_t m_receives = 0;
};
} // namespace bench
