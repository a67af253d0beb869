#pragma once
// The plain-http exchange of the Linux HTTP calls, made without libcurl: libcurl's start
// initialises the TLS library (it reads the TLS configuration files), which a look-up over plain
// http does not need and should not wait for. It takes the requests whose every step it makes as
// libcurl made them (a host of letters, digits, dots, hyphens and underscores or a dotted IPv4
// address; a path of printable bytes without dot segments; no proxy in the environment); the
// others, and every https request, stay with libcurl.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/HttpReplyParser.h"

namespace platform
{
struct PlainRequest
{
    std::string host;
    uint16_t port = 0; // 0: 80
    std::string path;
    std::string userAgent;
    std::vector<std::string> headers; // header lines in the order added
    long timeoutMs = 0;               // 0: libcurl's defaults (a 300 s connect, nothing else)
};

// Whether the plain exchange takes a request for host and path over plain http.
bool PlainHttpTakes(const std::string& host, const std::string& path);

// The request's bytes as libcurl wrote them: the request line, Host, User-Agent, the added
// lines (one whose value is empty takes away the line of that name), Content-Length and the
// default Content-Type unless added, the blank line and the body.
std::string PlainHttpRequestBytes(const PlainRequest& request, const char* body, size_t bodyLength);

// Resolves, connects, sends bytes and reads the reply into parser until it is done, looking at
// cancelled every few milliseconds. 0 when the parser is done, else the WinINet error number.
uint32_t PlainHttpExchange(const PlainRequest& request, const std::string& bytes,
                           const std::atomic<bool>& cancelled, HttpReplyParser& parser);
} // namespace platform
