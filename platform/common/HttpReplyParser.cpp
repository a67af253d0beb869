#include "platform/HttpReplyParser.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

// The rules are those the Linux HTTP calls followed when libcurl read every reply, so that a
// reply gives the same result, status, body and error either way: which status lines count
// (then judged once more by the caller), 1xx blocks passed over, the last Content-Length wins,
// "chunked" anywhere in Transfer-Encoding frames the body, 204 and 304 have none.
namespace platform
{
namespace
{
// The longest header line taken, and the most header text of a response in all.
constexpr size_t kMaxHeaderLine = 100 * 1024;
constexpr size_t kMaxHeaderTotal = 300 * 1024;
// Hexadecimal digits of a chunk size.
constexpr size_t kMaxHexDigits = 16;

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsNoCase(const std::string& text, const char* prefix)
{
    size_t i = 0;
    for (; prefix[i]; ++i)
        if (i >= text.size() || Lower(text[i]) != Lower(prefix[i])) return false;
    return true;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsHex(char c)
{
    return IsDigit(c) || (Lower(c) >= 'a' && Lower(c) <= 'f');
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// "%Nd" of scanf at text[at]: blanks, a sign and up to width characters in all. false when no
// digit was read.
bool ScanInt(const std::string& text, size_t& at, int width, long& value)
{
    while (at < text.size() && IsSpace(text[at]))
        ++at;
    bool negative = false;
    int used = 0;
    if (at < text.size() && (text[at] == '-' || text[at] == '+') && width > 1)
    {
        negative = text[at] == '-';
        ++at;
        ++used;
    }
    long number = 0;
    int digits = 0;
    for (; used < width && at < text.size() && IsDigit(text[at]); ++used, ++digits, ++at)
        number = number * 10 + (text[at] - '0');
    if (digits == 0) return false;
    value = negative ? -number : number;
    return true;
}

enum class Content
{
    Ok,
    Invalid,
    Overflow,
};

// A Content-Length value: blanks, then a decimal number (what follows it is not looked at).
Content ReadLength(const std::string& text, size_t at, uint64_t& value)
{
    while (at < text.size() && IsBlank(text[at]))
        ++at;
    if (at >= text.size() || text[at] == '-' || IsSpace(text[at])) return Content::Invalid;
    const std::string rest = text.substr(at);
    errno = 0;
    char* end = nullptr;
    const long long number = std::strtoll(rest.c_str(), &end, 10);
    if (errno == ERANGE) return Content::Overflow;
    if (end == rest.c_str() || number < 0) return Content::Invalid;
    value = static_cast<uint64_t>(number);
    return Content::Ok;
}
} // namespace

HttpReplyParser::HttpReplyParser(size_t maxBytes) : m_nMax(maxBytes) {}

HttpReplyParser::State HttpReplyParser::Fail(uint32_t error)
{
    m_nError = error;
    m_state = State::Failed;
    m_strBody.clear();
    return m_state;
}

HttpReplyParser::State HttpReplyParser::Finish()
{
    m_state = State::Done;
    return m_state;
}

bool HttpReplyParser::AppendHeaders(const std::string& text)
{
    if (m_strHeaders.size() + text.size() > m_nMax)
    {
        Fail(kHttpErrInternal);
        return false;
    }
    m_strHeaders += text;
    if (m_strHeaders.size() > kMaxHeaderTotal)
    {
        Fail(kHttpErrConnectionReset);
        return false;
    }
    return true;
}

bool HttpReplyParser::AppendBody(const char* data, size_t n)
{
    if (m_strBody.size() + n > m_nMax)
    {
        Fail(kHttpErrInternal);
        return false;
    }
    m_strBody.append(data, n);
    return true;
}

// Which status lines are taken, and as what code: "HTTP/" with a one-digit version "d.d", one
// separating byte and three digits (HTTP/1.0, 1.1 and 2.0 only), "HTTP/2" with a code, and anything else that
// begins with "HTTP/" but has no version digit, taken as 200.
bool HttpReplyParser::StatusLine(const std::string& line)
{
    size_t at = 5; // after "HTTP/", which the first bytes were checked for
    long major = 0, minor = 0, code = 0;
    int matched = 0;
    char separator = 0;
    bool digit4 = false;
    {
        size_t p = at;
        if (ScanInt(line, p, 1, major))
        {
            matched = 1;
            if (p < line.size() && line[p] == '.')
            {
                ++p;
                if (ScanInt(line, p, 1, minor))
                {
                    matched = 2;
                    if (p < line.size())
                    {
                        separator = line[p++];
                        matched = 3;
                        if (ScanInt(line, p, 3, code))
                        {
                            matched = 4;
                            digit4 = p < line.size() && IsDigit(line[p]);
                        }
                    }
                }
            }
        }
    }
    if (matched == 1 && major >= 2)
    {
        // "HTTP/2 200".
        size_t p = at;
        if (p < line.size() && line[p] == '2')
        {
            ++p;
            if (p < line.size() && IsSpace(line[p]))
            {
                long value = 0;
                if (ScanInt(line, p, 10, value))
                {
                    m_nStatus = value;
                    return true;
                }
            }
        }
    }
    if (digit4 || (matched >= 4 && code < 100))
    {
        Fail(kHttpErrUnrecognizedScheme);
        return false;
    }
    if (matched >= 4 && separator == ' ')
    {
        const long version = major * 10 + minor;
        if (version != 10 && version != 11 && version != 20)
        {
            Fail(kHttpErrUnrecognizedScheme);
            return false;
        }
        m_nStatus = code;
        return true;
    }
    if (matched == 0)
    {
        m_nStatus = 200;
        return true;
    }
    Fail(kHttpErrUnrecognizedScheme);
    return false;
}

void HttpReplyParser::HeaderField(const std::string& line)
{
    // A line that is neither a field nor the continuation of one.
    if (line.find(':') == std::string::npos && line[0] != ' ' && line[0] != '\t')
    {
        Fail(kHttpErrInternal);
        return;
    }
    if (StartsNoCase(line, "Content-Length:"))
    {
        uint64_t value = 0;
        switch (ReadLength(line, 15, value))
        {
        case Content::Ok:
            m_bHaveLength = true;
            m_nLength = value;
            break;
        case Content::Overflow:
            m_bHaveLength = false; // read to the connection's end
            break;
        case Content::Invalid:
            Fail(kHttpErrInternal);
            break;
        }
    }
    else if (StartsNoCase(line, "Transfer-Encoding:"))
    {
        // A comma-separated list; "chunked" anywhere in it.
        size_t at = 18;
        while (at < line.size())
        {
            while (at < line.size() && (IsSpace(line[at]) || line[at] == ','))
                ++at;
            const size_t start = at;
            while (at < line.size() && !IsSpace(line[at]) && line[at] != ',')
                ++at;
            const std::string token = line.substr(start, at - start);
            // Other transfer codings (gzip, deflate, ...) are not decoded: such a reply is refused.
            if (token.size() == 7 && StartsNoCase(token, "chunked"))
                m_bChunked = true;
            else if (!token.empty() && !(token.size() == 8 && StartsNoCase(token, "identity")) &&
                     !(token.size() == 4 && StartsNoCase(token, "none")))
            {
                Fail(kHttpErrInternal);
                return;
            }
            while (at < line.size() && line[at] != ',')
                ++at;
        }
    }
}

bool HttpReplyParser::StartBody()
{
    // 101 ends the headers (no protocol switch was asked for); every other 1xx block is passed over.
    const bool informational = m_nStatus >= 100 && m_nStatus <= 199 && m_nStatus != 101;
    if (informational)
    {
        // Another block follows.
        m_phase = Phase::StatusLine;
        m_bChunked = false;
        m_bHaveLength = false;
        m_nLength = 0;
        return true;
    }
    if (m_nStatus == 204 || m_nStatus == 304)
    {
        Finish();
        return true;
    }
    if (m_bChunked)
    {
        m_phase = Phase::ChunkSize;
        m_strHex.clear();
        return true;
    }
    if (m_bHaveLength)
    {
        if (m_nLength == 0)
        {
            Finish();
            return true;
        }
        if (m_nLength > m_nMax)
        {
            Fail(kHttpErrInternal);
            return false;
        }
        m_phase = Phase::LengthBody;
        return true;
    }
    m_phase = Phase::CloseBody;
    return true;
}

bool HttpReplyParser::Line(const std::string& raw)
{
    if (!AppendHeaders(raw)) return false;
    std::string line = raw;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (m_phase == Phase::StatusLine)
    {
        m_phase = Phase::HeaderLine;
        m_bChunked = false;
        m_bHaveLength = false;
        return StatusLine(line);
    }
    if (raw[0] == '\r' || raw[0] == '\n') return StartBody();
    HeaderField(line);
    return m_state != State::Failed;
}

HttpReplyParser::State HttpReplyParser::Chunked(const char*& data, const char* end)
{
    while (data < end && m_state == State::More)
    {
        const char c = *data;
        switch (m_phase)
        {
        case Phase::ChunkSize:
            if (IsHex(c))
            {
                if (m_strHex.size() >= kMaxHexDigits) return Fail(kHttpErrConnectionReset);
                m_strHex += c;
                ++data;
                break;
            }
            if (m_strHex.empty()) return Fail(kHttpErrConnectionReset);
            {
                errno = 0;
                const unsigned long long size = std::strtoull(m_strHex.c_str(), nullptr, 16);
                if (errno == ERANGE || size > static_cast<unsigned long long>(INT64_MAX))
                    return Fail(kHttpErrConnectionReset);
                m_nLength = size;
            }
            m_phase = Phase::ChunkExtension;
            break; // this byte is looked at again
        case Phase::ChunkExtension:
            ++data;
            if (c == '\n')
            {
                if (m_nLength == 0)
                {
                    m_phase = Phase::Trailer;
                    m_strTrailer.clear();
                }
                else
                    m_phase = Phase::ChunkData;
            }
            break;
        case Phase::ChunkData:
        {
            const size_t take =
                static_cast<size_t>(std::min<uint64_t>(m_nLength, static_cast<uint64_t>(end - data)));
            if (!AppendBody(data, take)) return m_state;
            data += take;
            m_nLength -= take;
            if (m_nLength == 0) m_phase = Phase::ChunkDataEnd;
            break;
        }
        case Phase::ChunkDataEnd:
            if (c == '\n')
            {
                m_phase = Phase::ChunkSize;
                m_strHex.clear();
            }
            else if (c != '\r')
                return Fail(kHttpErrConnectionReset);
            ++data;
            break;
        case Phase::Trailer:
            if (c == '\r' || c == '\n')
            {
                if (m_strTrailer.empty())
                {
                    m_phase = Phase::TrailerPostCr;
                    break; // looked at again
                }
                if (!AppendHeaders(m_strTrailer + "\r\n")) return m_state;
                m_strTrailer.clear();
                m_phase = Phase::TrailerCr;
                if (c == '\n') break; // already on the LF
                ++data;
                break;
            }
            if (m_strTrailer.size() >= kMaxHeaderLine) return Fail(kHttpErrInternal);
            m_strTrailer += c;
            ++data;
            break;
        case Phase::TrailerCr:
            if (c != '\n') return Fail(kHttpErrConnectionReset);
            m_phase = Phase::TrailerPostCr;
            ++data;
            break;
        case Phase::TrailerPostCr:
            if (c != '\r' && c != '\n')
            {
                m_phase = Phase::Trailer; // another trailer line
                break;
            }
            if (c == '\r') ++data;
            m_phase = Phase::ChunkStop;
            break;
        case Phase::ChunkStop:
            if (c != '\n') return Fail(kHttpErrConnectionReset);
            ++data;
            return Finish();
        default:
            return m_state;
        }
    }
    return m_state;
}

HttpReplyParser::State HttpReplyParser::Feed(const char* data, size_t n)
{
    const char* end = data + n;
    while (data < end && m_state == State::More)
    {
        switch (m_phase)
        {
        case Phase::StatusLine:
        case Phase::HeaderLine:
        {
            m_bStarted = true;
            const char* newline =
                static_cast<const char*>(std::memchr(data, '\n', static_cast<size_t>(end - data)));
            const char* stop = newline ? newline + 1 : end;
            if (m_strLine.size() + static_cast<size_t>(stop - data) > kMaxHeaderLine)
                return Fail(kHttpErrInternal);
            m_strLine.append(data, stop);
            data = stop;
            // The first bytes of a response must read "HTTP/".
            if (m_phase == Phase::StatusLine)
            {
                static const char kPrefix[] = "HTTP/";
                for (size_t i = 0; i < m_strLine.size() && i < 5; ++i)
                    if (Lower(m_strLine[i]) != Lower(kPrefix[i])) return Fail(kHttpErrUnrecognizedScheme);
            }
            if (!newline) break;
            std::string line;
            line.swap(m_strLine);
            if (!Line(line)) return m_state;
            break;
        }
        case Phase::LengthBody:
        {
            const size_t take =
                static_cast<size_t>(std::min<uint64_t>(m_nLength, static_cast<uint64_t>(end - data)));
            if (!AppendBody(data, take)) return m_state;
            data += take;
            m_nLength -= take;
            if (m_nLength == 0) return Finish();
            break;
        }
        case Phase::CloseBody:
            if (!AppendBody(data, static_cast<size_t>(end - data))) return m_state;
            data = end;
            break;
        default:
            Chunked(data, end);
            break;
        }
    }
    return m_state;
}

HttpReplyParser::State HttpReplyParser::End()
{
    if (m_state != State::More) return m_state;
    switch (m_phase)
    {
    case Phase::StatusLine:
        // Nothing, or no complete status line of the final response: no reply at all.
        return Fail(kHttpErrConnectionAborted);
    case Phase::HeaderLine:
        // Headers cut short: a reply without a body, unless they announced one.
        if ((m_bHaveLength && m_nLength > 0) || m_bChunked) return Fail(kHttpErrInternal);
        return Finish();
    case Phase::CloseBody:
        return Finish();
    default:
        // A body cut short.
        return Fail(kHttpErrInternal);
    }
}
} // namespace platform
