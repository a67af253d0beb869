#include "mfc/HTTPClient.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "log/LogEntry.h"
#include "platform/Clock.h"
#include "util/TextFunctions.h"

namespace
{
const char kContentType[] = "Content-Type: application/x-www-form-urlencoded\r\n";
// The null entry ends the list, as no count is passed with it.
const char* const kAcceptTypes[] = {"text/html", "text/xml", "*/*", nullptr};

CAceStr LowerAscii(const CAceStr& text)
{
    CAceStr out(text.Data(), text.Length());
    char* p = out.GetBuffer();
    for (int i = 0; p && i < out.Length(); ++i)
        if (p[i] >= 'A' && p[i] <= 'Z') p[i] = static_cast<char>(p[i] - 'A' + 'a');
    return out;
}
} // namespace

CHTTPClient::~CHTTPClient()
{
    Reset();
}

void CHTTPClient::Reset()
{
    // Closed from the innermost handle outwards: request, connection, session. Nulling them
    // afterwards keeps the destructor's own Reset from closing them a second time.
    platform::HttpClose(m_hRequest);
    platform::HttpClose(m_hConnect);
    if (!m_bSessionNotOwned) platform::HttpClose(m_hSession);
    m_hRequest = m_hConnect = m_hSession = nullptr;
    m_strBody.Clear();
    m_listParam.DeleteAll();
}

void CHTTPClient::SetSession(platform::HttpHandle session)
{
    m_hSession = session;
    // This cleared flag is what makes Reset close the session.
    m_bSessionNotOwned = 0;
    m_nStatus = 0;
}

void CHTTPClient::ParseUrl(const char* url)
{
    CAceStr text(url ? url : "");
    int hostStart = 0;
    int schemeEnd = text.Find("://", 3, 0);
    if (schemeEnd >= 1)
    {
        m_strScheme = LowerAscii(text.Mid(0, schemeEnd + 3));
        hostStart = schemeEnd + 3;
    }
    else
    {
        m_strScheme = "http://";
    }
    int pathStart = text.Find("/", 1, hostStart);
    int colon = text.Find(":", 1, hostStart);
    bool https = CAceStr::Equals(m_strScheme, CAceStr("https://"));
    bool http = CAceStr::Equals(m_strScheme, CAceStr("http://"));
    m_bKnownScheme = http || https;
    if (colon >= 1)
    {
        m_strHost = text.Mid(hostStart, colon);
        CAceStr port = text.Mid(colon + 1, pathStart);
        const int64_t value = ParseDecimal(port.Data(), port.Length(), 0);
        // A port outside 1-65535 is no port, not the low 16 bits of one.
        m_nPort = value >= 1 && value <= 65535 ? static_cast<int32_t>(value) : 0;
        if (port.IsEmpty()) m_nPort = 0;
        m_bSecure = https ? 1 : 0;
    }
    else
    {
        m_strHost = text.Mid(hostStart, pathStart);
        // Another scheme leaves port and secure flag as they were; Invoke refuses it before using
        // them.
        if (https)
        {
            m_nPort = 443;
            m_bSecure = 1;
        }
        else if (http)
        {
            m_nPort = 80;
            m_bSecure = 0;
        }
    }
    if (pathStart >= 1)
        m_strPath = text.Mid(pathStart, -1);
    else
        m_strPath.Clear();
}

int CHTTPClient::Invoke(const char* url)
{
    m_strBody.Clear();
    // A client used again starts from a fresh connection.
    platform::HttpClose(m_hRequest);
    platform::HttpClose(m_hConnect);
    m_hRequest = m_hConnect = nullptr;
    ParseUrl(url);
    // Only HTTP and HTTPS are spoken; any other scheme is refused before the network.
    if (!m_bKnownScheme)
    {
        m_listParam.DeleteAll();
        return 0;
    }
    m_hConnect = platform::HttpConnect(m_hSession, m_strHost.IsEmpty() ? nullptr : m_strHost.Data(),
                                       static_cast<uint16_t>(m_nPort));
    if (!m_hConnect)
    {
        m_listParam.DeleteAll();
        return 0;
    }
    int result = 0;
    // The whole look-up has a deadline too: a gateway that answers 504 slowly gets no more
    // attempts once the time of one whole exchange has passed.
    const uint32_t deadlineMs = static_cast<uint32_t>(m_nTimeoutBase) * 2 * platform::kHttpExchangeTimeouts;
    const uint32_t start = platform::TickCount();
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt)
    {
        // Response appends, so without this the page of a 504 would stand in front of the next
        // attempt's answer.
        m_strBody.Clear();
        result = RequestPost(m_strPath);
        // Runs after a failed RequestPost too: with no request handle it returns at once, and the
        // body of a status other than 200 is still read and kept.
        Response();
        if (m_bReplyTooLarge) result = 0; // no part of a refused reply is an answer
        if (m_nStatus != 504 || m_bReplyTooLarge) break;
        // Tested only after an attempt, so at least one is made and the last may run past the
        // deadline. With 32-bit ticks the difference stays right across a wrap: from 0xFFFFFFF0 to
        // 0x10 is 32 ms.
        if (platform::TickCount() - start >= deadlineMs) break;
    }
    m_listParam.DeleteAll();
    return result;
}

int CHTTPClient::RequestPost(const CAceStr& path)
{
    QLOG(LOG_TRACE, "CHTTPClient::RequestPost", "HTTP OPEN:[%s:%d]%s",
         EscapeForLog(m_strHost.Data(), static_cast<size_t>(m_strHost.Length())).c_str(),
         static_cast<int>(m_nPort), EscapeForLog(path.Data(), static_cast<size_t>(path.Length())).c_str());
    // Each attempt opens a fresh request on the same connection.
    platform::HttpClose(m_hRequest);
    m_hRequest = platform::HttpOpenPost(m_hConnect, path.IsEmpty() ? nullptr : path.Data(), kAcceptTypes,
                                        m_bSecure != 0);
    if (!m_hRequest)
    {
        m_nLastError = platform::HttpLastError();
        QLOG(LOG_ERROR, "CHTTPClient::RequestPost", "HTTP SendRequest Fail : %d",
             static_cast<int>(m_nLastError));
        return 0;
    }

    int lastSlash = -1;
    for (int i = path.Length() - 1; i >= 0; --i)
        if (path.Data()[i] == '/')
        {
            lastSlash = i;
            break;
        }
    CAceStr referer("Referer:");
    referer.Append(m_strScheme.Data()).Append(m_strHost.Data());
    if (lastSlash >= 1) referer.Append(path.Data(), lastSlash);
    if (!platform::HttpAddHeaders(m_hRequest, referer.Data(), static_cast<size_t>(referer.Length())))
    {
        m_nLastError = platform::HttpLastError();
        QLOG(LOG_ERROR, "CHTTPClient::RequestPost", "HTTP HttpAddRequestHeaders Fail : %d",
             static_cast<int>(m_nLastError));
        return 0;
    }

    platform::HttpSetTimeouts(m_hRequest, static_cast<uint32_t>(m_nTimeoutBase) * 2);

    CAceStr body;
    BuildBody(body);
    if (!platform::HttpSend(m_hRequest, kContentType, sizeof kContentType - 1, body.Data(),
                            static_cast<size_t>(body.Length())))
    {
        m_nLastError = platform::HttpLastError();
        QLOG(LOG_ERROR, "CHTTPClient::RequestPost", "HTTP SendRequest Fail : %d",
             static_cast<int>(m_nLastError));
        QLOG(LOG_ERROR, "CHTTPClient::RequestPost", "\n%s \n%s", kContentType, body.Data());
        return 0;
    }

    char status[32] = {};
    if (!platform::HttpQueryStatus(m_hRequest, status, sizeof status))
    {
        m_nLastError = platform::HttpLastError();
        QLOG(LOG_ERROR, "CHTTPClient::RequestPost", "HTTP QueryInfo Fail : %d",
             static_cast<int>(m_nLastError));
        return 0;
    }
    // Optional "-", then digits to the end; anything else is status 0.
    int value = 0;
    bool negative = false;
    const char* p = status;
    if (*p == '-')
    {
        negative = true;
        ++p;
    }
    for (; *p; ++p)
    {
        if (*p < '0' || *p > '9')
        {
            m_nStatus = 0;
            return 0;
        }
        value = value * 10 + (*p - '0');
        if (value > 999999)
        {
            m_nStatus = 0;
            return 0;
        }
    }
    m_nStatus = negative ? -value : value;
    return m_nStatus == 200 ? 1 : 0;
}

int CHTTPClient::Response()
{
    // Cleared before the early return, so an earlier refusal does not count against this attempt.
    m_bReplyTooLarge = 0;
    if (!m_hRequest) return 0;
    // Collected with geometric growth and handed to the body once; refused above the cap.
    std::string body;
    char chunk[kReadChunk];
    for (;;)
    {
        int read = platform::HttpRead(m_hRequest, chunk, sizeof chunk);
        // End of data and a read error both stop here, and what was collected is kept.
        if (read <= 0) break;
        // Checked before appending: exactly 65536 bytes pass, while 65500 held plus 100 read are
        // refused, with m_strBody untouched.
        if (body.size() + static_cast<size_t>(read) > static_cast<size_t>(kMaxReplyBytes))
        {
            m_bReplyTooLarge = 1;
            QLOG(LOG_ERROR, "CHTTPClient::Response", "HTTP BODY TOO LARGE : more than %d bytes",
                 kMaxReplyBytes);
            return 0;
        }
        body.append(chunk, static_cast<size_t>(read));
    }
    const int total = static_cast<int>(body.size());
    if (total > 0) m_strBody.Append(body.data(), total);
    // A megabyte is too much for the stack. The body is already stored, so a failure here affects
    // only the return value and m_nLastError.
    std::unique_ptr<char[]> headers(new (std::nothrow) char[kRawHeaderBuffer]);
    if (!headers || !platform::HttpQueryRawHeaders(m_hRequest, headers.get(), kRawHeaderBuffer))
    {
        m_nLastError = platform::HttpLastError();
        QLOG(LOG_ERROR, "CHTTPClient::Response", "HTTP HEAD READ FAIL : %d", static_cast<int>(m_nLastError));
        return 0;
    }
    return total > 0 ? 1 : 0;
}

// Joins the pairs as they stand, without escaping: a=1 and an empty b give "a=1&b=".
void CHTTPClient::BuildBody(CAceStr& out) const
{
    out.Clear();
    bool first = true;
    for (const HTTPDATA* data : m_listParam)
    {
        if (!data) continue;
        // A flag rather than the position decides on the separator, since a skipped null entry at
        // the front would otherwise leave a leading "&".
        if (!first) out.Append("&", 1);
        out.Append(data->strName.Data(), data->strName.Length());
        out.Append("=", 1);
        out.Append(data->strValue.Data(), data->strValue.Length());
        first = false;
    }
}
