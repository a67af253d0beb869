#include "platform/Http.h"

#include "ConnectionShutdown.h"
#include "WinApi.h"
#include "platform/NameLookup.h"
#include "platform/Thread.h"

#include <winternl.h>

#include <condition_variable>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// WinINet behind the request steps of the HTTP client. The exchange itself (send, status, body,
// headers) runs on a helper thread of its own while the caller waits for it and for a cancel; a
// cancelled caller returns at once. The cancel also ends the helper's pending WinINet call, so
// that the helper (which keeps the module loaded) and its connection go soon after: it closes
// the exchange's handles from the cancelling thread, which ends the call on Windows; where that
// does not end it (Wine, whose closed handles live on until the call returns), it shuts down the
// process's sockets that are connected to the exchange's server, on which the call waits.
namespace platform
{
namespace
{
constexpr DWORD kErrCancelled = 12017; // ERROR_INTERNET_OPERATION_CANCELLED
constexpr DWORD kErrTimeout = 12002;   // ERROR_INTERNET_TIMEOUT
constexpr DWORD kErrTooLarge = 12004;  // ERROR_INTERNET_INTERNAL_ERROR, as the Linux backend
// Bodies beyond this are not read further: nothing the client reads comes near it.
constexpr size_t kMaxBodyBytes = 1024 * 1024;
constexpr size_t kReadPiece = 4096;
constexpr DWORD kStatusBuffer = 32;
constexpr DWORD kRawHeaderBuffer = 64 * 1024;
// How often a waiting caller looks at its cancel flag.
constexpr int kCancelPollMs = 5;
// How long a cancel waits for the exchange to end once its handles are closed before it shuts
// down the exchange's connection.
constexpr int kCloseEndsCallMs = 20;

// A WinINet handle, closed with its last reference or by Close, whichever comes first.
struct Raw
{
    std::atomic<HINTERNET> h;
    explicit Raw(HINTERNET handle) : h(handle) {}
    ~Raw() { Close(); }
    void Close()
    {
        if (HINTERNET handle = h.exchange(nullptr)) InternetCloseHandle(handle);
    }
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;
};
using RawPtr = std::shared_ptr<Raw>;

// What one exchange needs and brings back; shared by the caller and the helper thread.
struct Exchange
{
    RawPtr session, connection, request; // released in reverse: request first
    std::shared_ptr<std::atomic<bool>> cancelled;
    std::string headers, body;
    std::string host; // the server, to find the connection by
    uint16_t port = 0;
    std::vector<uint32_t> addresses; // under lock: the server's, once known
    NameLookup lookUp;               // of the server's name, which a cancel ends
    std::mutex lock;
    std::condition_variable finished;
    bool done = false; // under lock; the fields below are written before it is set
    bool sent = false;
    DWORD error = 0;
    std::string status, response, rawHeaders;
    bool haveStatus = false, haveHeaders = false;
    DWORD statusError = 0, headersError = 0; // why a query failed
};

// What a session and its children share: the cancel, and the exchange under way.
struct Shared
{
    std::atomic<bool> cancelled{false};
    std::mutex lock;
    std::weak_ptr<Exchange> exchange; // under lock
};

struct Handle
{
    RawPtr raw;
    std::shared_ptr<Shared> shared; // shared by a session and its children
    RawPtr session, connection;     // the parents a request keeps alive
    std::string host;               // a connection's and a request's server
    uint16_t port = 0;
    uint32_t timeoutMs = 0;             // a request's time-outs, 0 for none
    std::shared_ptr<Exchange> exchange; // a request's last exchange
    size_t readOffset = 0;
};

Handle* As(HttpHandle handle)
{
    return static_cast<Handle*>(handle);
}

bool Fail(DWORD error)
{
    ::SetLastError(error);
    return false;
}

// The server's IPv4 address (the dotted one, or the first of its name), as WinINet connects to
// it; none when it is not known. A cancel ends the look-up.
std::vector<uint32_t> AddressesOf(const std::string& host, NameLookup& lookUp)
{
    uint32_t address = 0;
    const int keep = WSAGetLastError();
    const bool found = !host.empty() && lookUp.Resolve(host.c_str(), &address);
    WSASetLastError(keep);
    if (!found) return {};
    return {address};
}

uint32_t ExchangeMain(void* context)
{
    const std::unique_ptr<std::shared_ptr<Exchange>> owned(static_cast<std::shared_ptr<Exchange>*>(context));
    Exchange& ex = **owned;
    const HINTERNET request = ex.request->h;
    // The server's addresses, for a cancel that has to find the connection.
    std::vector<uint32_t> addresses = AddressesOf(ex.host, ex.lookUp);
    {
        std::lock_guard<std::mutex> guard(ex.lock);
        ex.addresses = std::move(addresses);
    }
    bool sent = !ex.cancelled->load() && request &&
                HttpSendRequestA(request, ex.headers.c_str(), static_cast<DWORD>(ex.headers.size()),
                                 ex.body.empty() ? nullptr : &ex.body[0],
                                 static_cast<DWORD>(ex.body.size())) != FALSE;
    DWORD error = sent ? 0 : (ex.cancelled->load() ? kErrCancelled : ::GetLastError());
    // A cancel may have closed the handles meanwhile: nothing more is asked of them.
    if (sent && ex.cancelled->load())
    {
        sent = false;
        error = kErrCancelled;
    }
    std::string status, response, rawHeaders;
    bool haveStatus = false, haveHeaders = false;
    DWORD statusError = 0, headersError = 0;
    if (sent)
    {
        char text[kStatusBuffer] = {};
        DWORD length = sizeof text;
        haveStatus = HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE, text, &length, nullptr) != FALSE;
        if (haveStatus)
            status.assign(text);
        else
            statusError = ::GetLastError();
        // Only what has arrived is read, so that a cancel is seen between pieces even from a
        // server that sends a byte now and then. A body beyond the cap fails the exchange.
        char piece[kReadPiece];
        for (;;)
        {
            if (ex.cancelled->load())
            {
                sent = false;
                error = kErrCancelled;
                break;
            }
            DWORD available = 0;
            if (!InternetQueryDataAvailable(request, &available, 0, 0) || available == 0) break;
            DWORD read = 0;
            if (!InternetReadFile(request, piece, available < sizeof piece ? available : sizeof piece,
                                  &read) ||
                read == 0)
                break;
            if (response.size() + read > kMaxBodyBytes)
            {
                sent = false;
                error = kErrTooLarge;
                break;
            }
            response.append(piece, read);
        }
        std::string headers(kRawHeaderBuffer, '\0');
        length = kRawHeaderBuffer;
        if (HttpQueryInfoA(request, HTTP_QUERY_RAW_HEADERS_CRLF, &headers[0], &length, nullptr))
        {
            headers.resize(length);
            rawHeaders = std::move(headers);
            haveHeaders = true;
        }
        else
        {
            headersError = ::GetLastError();
        }
    }
    // Closed here, by the thread that waited for it: closing a request whose body was left unread
    // can take as long as the rest of the body takes to arrive.
    ex.request->Close();
    {
        std::lock_guard<std::mutex> guard(ex.lock);
        ex.sent = sent;
        ex.error = error;
        ex.status = std::move(status);
        ex.response = std::move(response);
        ex.rawHeaders = std::move(rawHeaders);
        ex.haveStatus = haveStatus;
        ex.haveHeaders = haveHeaders;
        ex.statusError = statusError;
        ex.headersError = headersError;
        ex.done = true;
    }
    ex.finished.notify_all();
    return 0;
}

// The finished exchange of a request, or null with the error set.
Exchange* Finished(HttpHandle handle)
{
    Handle* request = As(handle);
    if (!request || !request->exchange)
    {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (request->shared->cancelled.load())
    {
        ::SetLastError(kErrCancelled);
        return nullptr;
    }
    return request->exchange.get();
}
} // namespace

HttpHandle HttpOpenSession(const char* userAgent)
{
    HINTERNET h = InternetOpenA(userAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (!h) return nullptr;
    auto* session = new Handle;
    session->raw = std::make_shared<Raw>(h);
    session->shared = std::make_shared<Shared>();
    return session;
}

HttpHandle HttpConnect(HttpHandle sessionHandle, const char* host, uint16_t port)
{
    Handle* session = As(sessionHandle);
    if (!session) return Fail(ERROR_INVALID_HANDLE), nullptr;
    HINTERNET h = InternetConnectA(session->raw->h, host, port, nullptr, nullptr, INTERNET_SERVICE_HTTP,
                                   INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION, 0);
    if (!h) return nullptr;
    auto* connection = new Handle;
    connection->raw = std::make_shared<Raw>(h);
    connection->shared = session->shared;
    connection->session = session->raw;
    connection->host = host ? host : "";
    connection->port = port;
    return connection;
}

HttpHandle HttpOpenPost(HttpHandle connectionHandle, const char* path, const char* const* acceptTypes,
                        bool secure)
{
    Handle* connection = As(connectionHandle);
    if (!connection) return Fail(ERROR_INVALID_HANDLE), nullptr;
    if (connection->shared->cancelled.load()) return Fail(kErrCancelled), nullptr;
    DWORD flags = INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_FORMS_SUBMIT;
    if (secure) flags |= INTERNET_FLAG_SECURE;
    HINTERNET h = HttpOpenRequestA(connection->raw->h, "POST", path, nullptr, "",
                                   const_cast<LPCSTR*>(acceptTypes), flags, 0);
    if (!h) return nullptr;
    auto* request = new Handle;
    request->raw = std::make_shared<Raw>(h);
    request->shared = connection->shared;
    request->session = connection->session;
    request->connection = connection->raw;
    request->host = connection->host;
    request->port = connection->port;
    return request;
}

bool HttpAddHeaders(HttpHandle requestHandle, const char* text, size_t n)
{
    Handle* request = As(requestHandle);
    if (!request) return Fail(ERROR_INVALID_HANDLE);
    if (request->shared->cancelled.load()) return Fail(kErrCancelled);
    return HttpAddRequestHeadersA(request->raw->h, text, static_cast<DWORD>(n), HTTP_ADDREQ_FLAG_ADD) !=
           FALSE;
}

void HttpSetTimeouts(HttpHandle requestHandle, uint32_t ms)
{
    Handle* request = As(requestHandle);
    if (!request) return;
    request->timeoutMs = ms;
    DWORD value = ms;
    for (DWORD option :
         {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT})
        InternetSetOptionA(request->raw->h, option, &value, sizeof value);
}

bool HttpSend(HttpHandle requestHandle, const char* headers, size_t headersLength, const char* body,
              size_t bodyLength)
{
    Handle* request = As(requestHandle);
    if (!request) return Fail(ERROR_INVALID_HANDLE);
    if (request->shared->cancelled.load()) return Fail(kErrCancelled);
    auto exchange = std::make_shared<Exchange>();
    exchange->session = request->session;
    exchange->connection = request->connection;
    exchange->request = request->raw;
    exchange->cancelled = std::shared_ptr<std::atomic<bool>>(request->shared, &request->shared->cancelled);
    exchange->host = request->host;
    exchange->port = request->port;
    if (headers) exchange->headers.assign(headers, headersLength);
    if (body) exchange->body.assign(body, bodyLength);
    request->exchange = exchange;
    request->readOffset = 0;
    {
        std::lock_guard<std::mutex> guard(request->shared->lock);
        request->shared->exchange = exchange;
    }

    auto* context = new std::shared_ptr<Exchange>(exchange);
    if (!ThreadHandle::Start(&ExchangeMain, context, false))
    {
        const DWORD error = ::GetLastError();
        delete context;
        return Fail(error);
    }
    const uint32_t limit = request->timeoutMs * kHttpExchangeTimeouts;
    const DWORD start = ::GetTickCount();
    std::unique_lock<std::mutex> guard(exchange->lock);
    while (!exchange->done)
    {
        if (request->shared->cancelled.load()) return Fail(kErrCancelled);
        // Past the whole exchange's time the helper is left to end at its own time-outs.
        if (limit && ::GetTickCount() - start >= limit) return Fail(kErrTimeout);
        exchange->finished.wait_for(guard, std::chrono::milliseconds(kCancelPollMs));
    }
    if (!exchange->sent) return Fail(exchange->error);
    return true;
}

namespace
{
// A text the exchange brought back, zero-terminated into buffer; false with why it could not.
bool CopyOut(bool have, DWORD error, const std::string& text, char* buffer, size_t size)
{
    if (!have) return Fail(error ? error : ERROR_INVALID_HANDLE);
    if (!buffer || text.size() + 1 > size) return Fail(ERROR_INSUFFICIENT_BUFFER);
    text.copy(buffer, text.size());
    buffer[text.size()] = 0;
    return true;
}
} // namespace

bool HttpQueryStatus(HttpHandle request, char* buffer, size_t size)
{
    Exchange* ex = Finished(request);
    return ex && CopyOut(ex->haveStatus, ex->statusError, ex->status, buffer, size);
}

int HttpRead(HttpHandle requestHandle, char* buffer, size_t size)
{
    Exchange* ex = Finished(requestHandle);
    if (!ex || !buffer) return -1;
    Handle* request = As(requestHandle);
    size_t count = ex->response.size() - request->readOffset;
    if (count > size) count = size;
    ex->response.copy(buffer, count, request->readOffset);
    request->readOffset += count;
    return static_cast<int>(count);
}

bool HttpQueryRawHeaders(HttpHandle request, char* buffer, size_t size)
{
    Exchange* ex = Finished(request);
    return ex && CopyOut(ex->haveHeaders, ex->headersError, ex->rawHeaders, buffer, size);
}

void HttpClose(HttpHandle handle)
{
    delete As(handle);
}

void HttpCancel(HttpHandle session)
{
    Handle* handle = As(session);
    if (!handle) return;
    handle->shared->cancelled.store(true);
    std::shared_ptr<Exchange> ex;
    {
        std::lock_guard<std::mutex> guard(handle->shared->lock);
        ex = handle->shared->exchange.lock();
    }
    if (!ex) return;
    ex->lookUp.Cancel();
    {
        std::lock_guard<std::mutex> guard(ex->lock);
        if (ex->done) return;
    }
    // Closing the handles ends the helper's pending call on Windows.
    ex->request->Close();
    ex->connection->Close();
    std::vector<uint32_t> addresses;
    {
        std::unique_lock<std::mutex> guard(ex->lock);
        if (ex->finished.wait_for(guard, std::chrono::milliseconds(kCloseEndsCallMs),
                                  [&] { return ex->done; }))
            return;
        addresses = ex->addresses;
    }
    ShutDownConnections(addresses, ex->port);
}

uint32_t HttpLastError()
{
    return GetLastError();
}
} // namespace platform
