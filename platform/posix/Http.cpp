#include "platform/Http.h"

#include "PlainHttp.h"
#include "PosixApi.h"
#include "StaticTls.h"
#include "platform/HttpReplyParser.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The request steps of the HTTP client. Each handle is one object; a request copies what it
// needs from its connection so that the close order does not matter. The whole exchange happens
// in HttpSend: over plain http by the small client of PlainHttp.cpp, otherwise by libcurl, which
// is started only when the first such request is sent (its start initialises the TLS library).
// HttpRead then hands out the received body.
namespace platform
{
namespace
{
// Bodies beyond this are refused while they arrive: nothing the client reads comes near it, and
// a hostile server must not fill the host's memory.
constexpr size_t kMaxBodyBytes = 1024 * 1024;
// How often a transfer in progress looks at its cancel flag.
constexpr int kCancelPollMs = 10;

// Shared by a session and every connection and request made from it.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Each thread sees its own last failure. Success does not reset it, so the value means something
// only right after a call that failed on the same thread.
ORV_STATIC_TLS thread_local uint32_t t_lastError = 0;

// The common base lets one handle type stand for three kinds of object: its virtual destructor
// lets HttpClose delete any of them, and makes the dynamic_cast in As possible.
struct HttpObject
{
    virtual ~HttpObject() = default;
};

struct Session : HttpObject
{
    std::string userAgent;
    // Nothing sets the flag back to false, so a cancelled session stays cancelled and new work
    // needs a new session.
    CancelFlag cancelled = std::make_shared<std::atomic<bool>>(false);
};

struct Connection : HttpObject
{
    CancelFlag cancelled;
    std::string userAgent;
    std::string host;
    uint16_t port = 0;
};

struct CurlDeleter
{
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

struct Request : HttpObject
{
    CancelFlag cancelled;
    std::string userAgent;
    std::string url;
    std::string host;
    uint16_t port = 0;
    std::string path;
    bool secure = false;
    // Worked out when the request is opened but acted on in HttpSend, so a bad host name shows up
    // as a failed look-up during the send.
    bool plainHost = true;
    std::vector<std::string> headers;
    long timeoutMs = 0;
    std::unique_ptr<CURL, CurlDeleter> curl;
    // Set only after a complete transfer and cleared at the start of each send; until then status
    // and rawHeaders are not given out.
    bool answered = false;
    long status = 0;
    std::string body;
    // How much of body HttpRead has handed out; it never exceeds body.size(), which keeps the
    // subtraction there from wrapping.
    size_t readOffset = 0;
    std::string rawHeaders;
};

uint32_t MapCurlError(CURLcode code)
{
    switch (code)
    {
    case CURLE_OPERATION_TIMEDOUT:
        return kHttpErrTimeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return kHttpErrNameNotResolved;
    case CURLE_COULDNT_CONNECT:
        return kHttpErrCannotConnect;
    case CURLE_PEER_FAILED_VERIFICATION:
        return kHttpErrInvalidCa;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
        return kHttpErrSecureFailure;
    case CURLE_URL_MALFORMAT:
        return kHttpErrInvalidUrl;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return kHttpErrUnrecognizedScheme;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
        return kHttpErrConnectionAborted;
    case CURLE_RECV_ERROR:
        return kHttpErrConnectionReset;
    default:
        return kHttpErrInternal;
    }
}

size_t AppendTo(char* data, size_t size, size_t count, void* target)
{
    auto* text = static_cast<std::string*>(target);
    // A short count makes libcurl end the transfer with a write error; so does a lack of memory,
    // which must not unwind through libcurl.
    if (text->size() + size * count > kMaxBodyBytes) return 0;
    try
    {
        text->append(data, size * count);
    }
    catch (...)
    {
        return 0;
    }
    return size * count;
}

// Runs the transfer, looking at the cancel flag every few milliseconds.
CURLcode Perform(CURL* curl, const std::atomic<bool>& cancelled)
{
    // The multi interface drives this single transfer because it returns control between steps,
    // which gives the loop a chance to see the flag even when the server sends nothing.
    CURLM* multi = curl_multi_init();
    if (!multi) return CURLE_OUT_OF_MEMORY;
    CURLcode result = CURLE_OK;
    if (curl_multi_add_handle(multi, curl) != CURLM_OK)
    {
        curl_multi_cleanup(multi);
        return CURLE_FAILED_INIT;
    }
    int running = 1;
    bool aborted = false;
    while (running)
    {
        if (cancelled.load())
        {
            aborted = true;
            break;
        }
        if (curl_multi_perform(multi, &running) != CURLM_OK)
        {
            result = CURLE_FAILED_INIT;
            break;
        }
        // Sleeps until there is socket activity or 10 ms have passed. A transfer that has just
        // finished skips the wait.
        if (running && curl_multi_poll(multi, nullptr, 0, kCancelPollMs, nullptr) != CURLM_OK)
        {
            result = CURLE_FAILED_INIT;
            break;
        }
    }
    if (!aborted && result == CURLE_OK)
    {
        int left = 0;
        // The loop above only tells that the transfer ended; its own result comes from the
        // completion message. This must be read before the handle is removed, as removal drops its
        // pending messages.
        while (CURLMsg* message = curl_multi_info_read(multi, &left))
            if (message->msg == CURLMSG_DONE && message->easy_handle == curl) result = message->data.result;
    }
    curl_multi_remove_handle(multi, curl);
    curl_multi_cleanup(multi);
    return aborted ? CURLE_ABORTED_BY_CALLBACK : result;
}

// Splits header text into its non-empty lines.
void AddHeaderLines(std::vector<std::string>& out, const char* text, size_t n)
{
    // For "A: 1\r\nB: 2" the first line ends at 4, the search from 5 finds the line feed at once
    // and adds nothing, and the last line runs from 6 to the end at 10. Bare CR or LF separators
    // work too.
    std::string all(text, n);
    size_t start = 0;
    while (start < all.size())
    {
        size_t end = all.find_first_of("\r\n", start);
        if (end == std::string::npos) end = all.size();
        if (end > start) out.push_back(all.substr(start, end - start));
        start = end + 1;
    }
}

// Whether the final response's status line (the first line of the last header block, after
// any 1xx ones) reads "HTTP/", the version, a blank and the three digits of status, then ends
// or goes on after a blank. libcurl takes some lines that are none as an HTTP/1.0 status 200,
// which the server never sent.
bool StatusLineGives(const std::string& rawHeaders, long status)
{
    std::string last;
    bool atStart = true;
    size_t start = 0;
    while (start < rawHeaders.size())
    {
        size_t end = rawHeaders.find('\n', start);
        if (end == std::string::npos) end = rawHeaders.size();
        size_t stop = end;
        if (stop > start && rawHeaders[stop - 1] == '\r') --stop;
        if (stop == start)
            atStart = true;
        else if (atStart)
        {
            // A block that is no response's (the trailer of a chunked body) is passed over.
            if (rawHeaders.compare(start, 5, "HTTP/") == 0) last = rawHeaders.substr(start, stop - start);
            atStart = false;
        }
        start = end + 1;
    }
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // "HTTP/1.1 200" and, over TLS, "HTTP/2 200".
    if (last.size() < 6 || !digit(last[5])) return false;
    const size_t at = last.size() > 8 && last[6] == '.' && digit(last[7]) ? 8 : 6;
    if (last.size() < at + 4 || last[at] != ' ' || !digit(last[at + 1]) || !digit(last[at + 2]) ||
        !digit(last[at + 3]))
        return false;
    if (last.size() > at + 4 && last[at + 4] != ' ') return false;
    return (last[at + 1] - '0') * 100 + (last[at + 2] - '0') * 10 + (last[at + 3] - '0') == status;
}

// Gives null for a null handle or one of another kind. The handle must still be open, since the
// cast reads the object itself.
template <typename T> T* As(HttpHandle handle)
{
    return dynamic_cast<T*>(static_cast<HttpObject*>(handle));
}

// Returns false so that bool functions can record an error and leave in one statement.
bool Fail(uint32_t error)
{
    t_lastError = error;
    return false;
}

// Runs call; a failed allocation inside it fails the call as an internal error instead of
// leaving it as an exception.
template <class R, class F> R NoThrow(R failed, F call)
{
    try
    {
        return call();
    }
    catch (...)
    {
        Fail(kHttpErrInternal);
        return failed;
    }
}

// A host name that can stand alone in a URL: bytes such as "/", "?", "#" or "@" would move the
// request to another host or path, so such a name is one that resolves nowhere.
bool IsPlainHost(const std::string& host)
{
    for (unsigned char c : host)
        if (c <= ' ' || c == 0x7F || c == '/' || c == '?' || c == '#' || c == '@' || c == '\\' || c == '%')
            return false; // '%': libcurl would decode an escape that WinINet looks up literally
    return true;
}
} // namespace

HttpHandle HttpOpenSession(const char* userAgent)
{
    return NoThrow<HttpHandle>(nullptr,
                               [&]() -> HttpHandle
                               {
                                   std::unique_ptr<Session> session(new Session);
                                   session->userAgent = userAgent ? userAgent : "";
                                   return static_cast<HttpObject*>(session.release());
                               });
}

HttpHandle HttpConnect(HttpHandle sessionHandle, const char* host, uint16_t port)
{
    return NoThrow<HttpHandle>(nullptr,
                               [&]() -> HttpHandle
                               {
                                   Session* session = As<Session>(sessionHandle);
                                   if (!session)
                                   {
                                       Fail(kHttpErrInvalidHandle);
                                       return nullptr;
                                   }
                                   std::unique_ptr<Connection> connection(new Connection);
                                   connection->cancelled = session->cancelled;
                                   connection->userAgent = session->userAgent;
                                   connection->host = host ? host : "";
                                   connection->port = port;
                                   return static_cast<HttpObject*>(connection.release());
                               });
}

HttpHandle HttpOpenPost(HttpHandle connectionHandle, const char* path, const char* const* acceptTypes,
                        bool secure)
{
    return NoThrow<HttpHandle>(nullptr,
                               [&]() -> HttpHandle
                               {
                                   Connection* connection = As<Connection>(connectionHandle);
                                   if (!connection)
                                   {
                                       Fail(kHttpErrInvalidHandle);
                                       return nullptr;
                                   }
                                   if (connection->host.empty())
                                   {
                                       Fail(kHttpErrInvalidUrl);
                                       return nullptr;
                                   }
                                   if (connection->cancelled->load())
                                   {
                                       Fail(kHttpErrCancelled);
                                       return nullptr;
                                   }
                                   std::unique_ptr<Request> request(new Request);
                                   request->cancelled = connection->cancelled;
                                   request->host = connection->host;
                                   request->port = connection->port;
                                   request->path = (path && *path) ? path : "/";
                                   request->secure = secure;
                                   request->userAgent = connection->userAgent;
                                   request->plainHost = IsPlainHost(connection->host);
                                   // Port 0 means the scheme's default port, as it does for the Windows
                                   // calls.
                                   request->url =
                                       std::string(secure ? "https://" : "http://") + connection->host;
                                   // Appended in two steps: GCC 12 reports a false -Wrestrict at -O3 for ":"
                                   // + string.
                                   if (connection->port != 0)
                                   {
                                       request->url += ':';
                                       request->url += std::to_string(connection->port);
                                   }
                                   request->url += (path && *path) ? path : "/";
                                   std::string accept;
                                   for (const char* const* type = acceptTypes; type && *type; ++type)
                                       accept += (accept.empty() ? "" : ", ") + std::string(*type);
                                   if (!accept.empty()) request->headers.push_back("Accept: " + accept);
                                   return static_cast<HttpObject*>(request.release());
                               });
}

bool HttpAddHeaders(HttpHandle requestHandle, const char* text, size_t n)
{
    return NoThrow<bool>(false,
                         [&]() -> bool
                         {
                             Request* request = As<Request>(requestHandle);
                             if (!request || !text) return Fail(kHttpErrInvalidHandle);
                             AddHeaderLines(request->headers, text, n);
                             return true;
                         });
}

void HttpSetTimeouts(HttpHandle requestHandle, uint32_t ms)
{
    // Only stores the value; HttpSend applies it, so it must be set before sending. Zero leaves
    // libcurl's own time-outs in force.
    if (Request* request = As<Request>(requestHandle)) request->timeoutMs = static_cast<long>(ms);
}

namespace
{
// libcurl's start and the request's handle, on the first request that needs them.
bool StartCurl(Request& request)
{
    static std::once_flag once;
    static CURLcode initResult = CURLE_OK;
    std::call_once(once, [] { initResult = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (initResult != CURLE_OK) return false;
    if (!request.curl) request.curl.reset(curl_easy_init());
    return request.curl != nullptr;
}

bool SendPlain(Request& request, const std::vector<std::string>& lines, const char* body, size_t bodyLength)
{
    PlainRequest plain;
    plain.host = request.host;
    plain.port = request.port;
    plain.path = request.path;
    plain.userAgent = request.userAgent;
    plain.headers = lines;
    plain.timeoutMs = request.timeoutMs;
    HttpReplyParser parser(kMaxBodyBytes);
    const uint32_t error =
        PlainHttpExchange(plain, PlainHttpRequestBytes(plain, body, bodyLength), *request.cancelled, parser);
    if (error != 0) return Fail(error);
    request.status = parser.Status();
    if (!StatusLineGives(parser.RawHeaders(), request.status)) return Fail(kHttpErrInvalidServerResponse);
    request.rawHeaders = parser.RawHeaders();
    request.body = parser.Body();
    request.answered = true;
    return true;
}
} // namespace

bool HttpSend(HttpHandle requestHandle, const char* headers, size_t headersLength, const char* body,
              size_t bodyLength)
{
    return NoThrow<bool>(
        false,
        [&]() -> bool
        {
            Request* request = As<Request>(requestHandle);
            if (!request) return Fail(kHttpErrInvalidHandle);
            if (request->cancelled->load()) return Fail(kHttpErrCancelled);
            request->body.clear();
            request->rawHeaders.clear();
            request->readOffset = 0;
            request->answered = false;
            if (!request->plainHost) return Fail(kHttpErrNameNotResolved);
            std::vector<std::string> lines = request->headers;
            if (headers) AddHeaderLines(lines, headers, headersLength);
            lines.push_back("Expect:"); // no 100-continue round trip
            if (!request->secure && PlainHttpTakes(request->host, request->path))
                return SendPlain(*request, lines, body, body ? bodyLength : 0);
            if (!StartCurl(*request)) return Fail(kHttpErrInternal);
            curl_slist* list = nullptr;
            for (const std::string& line : lines)
                list = curl_slist_append(list, line.c_str());
            std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(list,
                                                                                   &curl_slist_free_all);

            CURL* curl = request->curl.get();
            curl_easy_setopt(curl, CURLOPT_URL, request->url.c_str());
            curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body ? body : "");
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body ? bodyLength : 0));
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList.get());
            curl_easy_setopt(curl, CURLOPT_USERAGENT, request->userAgent.c_str());
            curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
            curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
            if (request->timeoutMs > 0)
            {
                // A connect time-out, and a transfer that stalls for as long counts as timed out.
                curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, request->timeoutMs);
                curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                                 request->timeoutMs * static_cast<long>(kHttpExchangeTimeouts));
                curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
                curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, (request->timeoutMs + 999) / 1000);
            }
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &AppendTo);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &request->body);
            curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &AppendTo);
            curl_easy_setopt(curl, CURLOPT_HEADERDATA, &request->rawHeaders);
            CURLcode result = Perform(curl, *request->cancelled);
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
            if (result != CURLE_OK)
            {
                request->body.clear();
                request->rawHeaders.clear();
                return Fail(result == CURLE_ABORTED_BY_CALLBACK ? kHttpErrCancelled : MapCurlError(result));
            }
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &request->status);
            if (!StatusLineGives(request->rawHeaders, request->status))
            {
                request->body.clear();
                request->rawHeaders.clear();
                return Fail(kHttpErrInvalidServerResponse);
            }
            request->answered = true;
            return true;
        });
}

bool HttpQueryStatus(HttpHandle requestHandle, char* buffer, size_t size)
{
    return NoThrow<bool>(false,
                         [&]() -> bool
                         {
                             Request* request = As<Request>(requestHandle);
                             if (request && request->cancelled->load()) return Fail(kHttpErrCancelled);
                             if (!request || !request->answered || !buffer)
                                 return Fail(kHttpErrInvalidHandle);
                             std::string text = std::to_string(request->status);
                             if (text.size() + 1 > size) return Fail(kHttpErrInternal);
                             text.copy(buffer, text.size());
                             buffer[text.size()] = 0;
                             return true;
                         });
}

int HttpRead(HttpHandle requestHandle, char* buffer, size_t size)
{
    Request* request = As<Request>(requestHandle);
    if (!request || !buffer || request->cancelled->load())
    {
        Fail(request && request->cancelled->load() ? kHttpErrCancelled : kHttpErrInvalidHandle);
        return -1;
    }
    size_t count = request->body.size() - request->readOffset;
    if (count > size) count = size;
    request->body.copy(buffer, count, request->readOffset);
    request->readOffset += count;
    return static_cast<int>(count);
}

bool HttpQueryRawHeaders(HttpHandle requestHandle, char* buffer, size_t size)
{
    Request* request = As<Request>(requestHandle);
    if (request && request->cancelled->load()) return Fail(kHttpErrCancelled);
    if (!request || !request->answered || request->rawHeaders.empty() || !buffer)
        return Fail(kHttpErrInvalidHandle);
    if (request->rawHeaders.size() + 1 > size) return Fail(kHttpErrInternal);
    request->rawHeaders.copy(buffer, request->rawHeaders.size());
    buffer[request->rawHeaders.size()] = 0;
    return true;
}

void HttpClose(HttpHandle handle)
{
    delete static_cast<HttpObject*>(handle);
}

void HttpCancel(HttpHandle sessionHandle)
{
    // May run on another thread while HttpSend is busy, as the flag is atomic. Handles of
    // connections and requests are ignored.
    if (Session* session = As<Session>(sessionHandle)) session->cancelled->store(true);
}

uint32_t HttpLastError()
{
    return t_lastError;
}
} // namespace platform
