#pragma once
// One HTTP request at a time, in the steps the HTTP client takes: a session (user agent and the
// platform's proxy settings), a connection to one host and port, a POST request on it with
// added headers and time-outs, the send, the status text, the body in pieces and the raw
// headers. Redirects are never followed; certificate checks are the platform's own.
// Failures set the calling thread's last HTTP error (WinINet numbering: 12002 time-out,
// 12007 name not resolved, 12029 cannot connect, 12045 untrusted certificate, ...).

#include <cstddef>
#include <cstdint>

namespace platform
{
using HttpHandle = void*;

// Opens a session with the given user agent, using the platform's proxy configuration.
HttpHandle HttpOpenSession(const char* userAgent);
// A connection to host (null when empty) and port; no network traffic yet where the platform
// connects lazily.
HttpHandle HttpConnect(HttpHandle session, const char* host, uint16_t port);
// A POST request for path (with its query; null when empty) accepting the null-terminated list
// of media types; secure selects TLS. Redirects are not followed and nothing is cached.
HttpHandle HttpOpenPost(HttpHandle connection, const char* path, const char* const* acceptTypes, bool secure);
// Adds header lines (text of n bytes) to the request.
bool HttpAddHeaders(HttpHandle request, const char* text, size_t n);
// Connect, send and receive time-outs of the request, in milliseconds. The whole exchange
// (send, status, body) ends with 12002 after kHttpExchangeTimeouts of them, so that a server
// that sends a byte now and then cannot hold it for ever.
constexpr uint32_t kHttpExchangeTimeouts = 3;
void HttpSetTimeouts(HttpHandle request, uint32_t ms);
// Sends the request with extra header lines and a body; true when a response arrived.
bool HttpSend(HttpHandle request, const char* headers, size_t headersLength, const char* body,
              size_t bodyLength);
// The response's status code as decimal text into buffer (size bytes, zero-terminated).
bool HttpQueryStatus(HttpHandle request, char* buffer, size_t size);
// Reads the next body bytes: the count read, 0 at the end; -1 on failure.
int HttpRead(HttpHandle request, char* buffer, size_t size);
// Reads the raw response headers into buffer (size bytes); false when there are none or they
// do not fit.
bool HttpQueryRawHeaders(HttpHandle request, char* buffer, size_t size);
// Closes a session, connection or request handle.
void HttpClose(HttpHandle handle);
// From any thread while another uses the session: ends its pending call at once and fails every
// later one on the session, its connections and requests (12017, the operation was cancelled).
// The handles stay valid until their owner closes them.
void HttpCancel(HttpHandle session);
// The last HTTP error of the calling thread.
uint32_t HttpLastError();
} // namespace platform
