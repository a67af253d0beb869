#include "platform/Http.h"

#include "WinApi.h"

#include <initializer_list>

namespace platform
{
HttpHandle HttpOpenSession(const char* userAgent)
{
    return InternetOpenA(userAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
}

HttpHandle HttpConnect(HttpHandle session, const char* host, uint16_t port)
{
    return InternetConnectA(static_cast<HINTERNET>(session), host, port, nullptr, nullptr,
                            INTERNET_SERVICE_HTTP,
                            INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION, 0);
}

HttpHandle HttpOpenPost(HttpHandle connection, const char* path, const char* const* acceptTypes, bool secure)
{
    DWORD flags = INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_FORMS_SUBMIT;
    if (secure) flags |= INTERNET_FLAG_SECURE;
    return HttpOpenRequestA(static_cast<HINTERNET>(connection), "POST", path, nullptr, "",
                            const_cast<LPCSTR*>(acceptTypes), flags, 0);
}

bool HttpAddHeaders(HttpHandle request, const char* text, size_t n)
{
    return HttpAddRequestHeadersA(static_cast<HINTERNET>(request), text, static_cast<DWORD>(n),
                                  HTTP_ADDREQ_FLAG_ADD) != FALSE;
}

void HttpSetTimeouts(HttpHandle request, uint32_t ms)
{
    DWORD value = ms;
    for (DWORD option :
         {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT})
        InternetSetOptionA(static_cast<HINTERNET>(request), option, &value, sizeof value);
}

bool HttpSend(HttpHandle request, const char* headers, size_t headersLength, const char* body,
              size_t bodyLength)
{
    return HttpSendRequestA(static_cast<HINTERNET>(request), headers, static_cast<DWORD>(headersLength),
                            const_cast<char*>(body), static_cast<DWORD>(bodyLength)) != FALSE;
}

bool HttpQueryStatus(HttpHandle request, char* buffer, size_t size)
{
    DWORD length = static_cast<DWORD>(size);
    return HttpQueryInfoA(static_cast<HINTERNET>(request), HTTP_QUERY_STATUS_CODE, buffer, &length,
                          nullptr) != FALSE;
}

int HttpRead(HttpHandle request, char* buffer, size_t size)
{
    DWORD read = 0;
    if (!InternetReadFile(static_cast<HINTERNET>(request), buffer, static_cast<DWORD>(size), &read))
        return -1;
    return static_cast<int>(read);
}

bool HttpQueryRawHeaders(HttpHandle request, char* buffer, size_t size)
{
    DWORD length = static_cast<DWORD>(size);
    return HttpQueryInfoA(static_cast<HINTERNET>(request), HTTP_QUERY_RAW_HEADERS_CRLF, buffer, &length,
                          nullptr) != FALSE;
}

void HttpClose(HttpHandle handle)
{
    if (handle) InternetCloseHandle(static_cast<HINTERNET>(handle));
}

uint32_t HttpLastError()
{
    return GetLastError();
}
} // namespace platform
