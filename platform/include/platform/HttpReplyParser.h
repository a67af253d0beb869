#pragma once
// Reads an HTTP/1.x response from the bytes of a connection as they arrive: the status line and
// headers of every block (1xx blocks are passed over), then a body framed by Content-Length, by
// chunks or by the connection's end. A pure function of its input, so that tests and the fuzz
// target feed it without a network. Failures carry the WinINet error number that the Linux
// HTTP calls report for them, the numbers that libcurl's errors map to there.

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform
{
// WinINet error numbers of the HTTP calls (platform/Http.h).
enum HttpError : uint32_t
{
    kHttpErrInvalidHandle = 6,
    kHttpErrTimeout = 12002,
    kHttpErrInternal = 12004,
    kHttpErrInvalidUrl = 12005,
    kHttpErrUnrecognizedScheme = 12006,
    kHttpErrNameNotResolved = 12007,
    kHttpErrCancelled = 12017,
    kHttpErrCannotConnect = 12029,
    kHttpErrConnectionAborted = 12030,
    kHttpErrConnectionReset = 12031,
    kHttpErrInvalidCa = 12045,
    kHttpErrInvalidServerResponse = 12152,
    kHttpErrSecureFailure = 12175,
};

class HttpReplyParser
{
public:
    enum class State
    {
        More,   // wants more bytes
        Done,   // the response is complete; later bytes are not looked at
        Failed, // Error() says why
    };

    // Bodies and header text beyond maxBytes each are refused while they arrive.
    explicit HttpReplyParser(size_t maxBytes);

    // The next n bytes of the connection.
    State Feed(const char* data, size_t n);
    // The connection ended (an orderly close by the server).
    State End();

    State Current() const { return m_state; }
    uint32_t Error() const { return m_nError; }
    // The final response's status code; its header text (every block as received, the trailer
    // of a chunked body after it); the body as delivered (chunks joined).
    long Status() const { return m_nStatus; }
    const std::string& RawHeaders() const { return m_strHeaders; }
    const std::string& Body() const { return m_strBody; }
    // Whether any byte of a response arrived.
    bool Started() const { return m_bStarted; }

private:
    enum class Phase
    {
        StatusLine,
        HeaderLine,
        LengthBody,
        CloseBody,
        ChunkSize,
        ChunkExtension,
        ChunkData,
        ChunkDataEnd,
        Trailer,
        TrailerCr,
        TrailerPostCr,
        ChunkStop,
    };

    State Fail(uint32_t error);
    State Finish();
    bool Line(const std::string& line); // a complete header line without its end of line
    bool StatusLine(const std::string& line);
    void HeaderField(const std::string& line);
    bool StartBody();
    bool AppendBody(const char* data, size_t n);
    bool AppendHeaders(const std::string& text);
    State Chunked(const char*& data, const char* end);

    const size_t m_nMax;
    State m_state = State::More;
    Phase m_phase = Phase::StatusLine;
    uint32_t m_nError = 0;
    bool m_bStarted = false;
    long m_nStatus = 0;
    std::string m_strHeaders;
    std::string m_strBody;
    std::string m_strLine; // the line being collected
    // Of the block being read.
    bool m_bChunked = false;
    bool m_bHaveLength = false;
    uint64_t m_nLength = 0;   // Content-Length, or what is left of the current chunk
    std::string m_strHex;     // the digits of a chunk's size
    std::string m_strTrailer; // the trailer line being collected
};
} // namespace platform
