#pragma once
// One HTTP POST to a URL: parses the URL, connects, sends the request with fixed headers and
// time-outs, repeats while the server answers 504 (at most 5 attempts) and reads the body.

#include <cstdint>

#include "platform/Http.h"
#include "protocol/QuroList.h"
#include "util/AceStr.h"

// One form parameter of the request body.
struct HTTPDATA
{
    virtual ~HTTPDATA() = default;
    CAceStr strName;
    CAceStr strValue;
};

class CHTTPClient
{
public:
    static constexpr int kMaxAttempts = 5;
    static constexpr int kReadChunk = 512;
    static constexpr int kRawHeaderBuffer = 1024 * 1024;
    // The largest reply body read: a connection-information document (an address and a port)
    // is far smaller; a larger reply is refused.
    static constexpr int kMaxReplyBytes = 64 * 1024;

    CHTTPClient() = default;
    CHTTPClient(const CHTTPClient&) = delete;
    CHTTPClient& operator=(const CHTTPClient&) = delete;
    virtual ~CHTTPClient();

    // Closes the held handles (the session only when owned), empties body and parameters.
    void Reset();
    // Hands over a session opened by the caller; the client owns and closes it.
    void SetSession(platform::HttpHandle session);
    // 1 when the last attempt got status 200, else 0.
    int Invoke(const char* url);

    // URL parts as ParseUrl left them; public for the caller's and the tests' inspection.
    void ParseUrl(const char* url);
    int RequestPost(const CAceStr& path);
    int Response();
    void BuildBody(CAceStr& out) const;

    uint32_t m_nLastError = 0;
    uint32_t m_nRequestFlags = 0;
    int32_t m_nTimeoutBase = 10000;
    platform::HttpHandle m_hSession = nullptr;
    int32_t m_bSessionNotOwned = 0;
    platform::HttpHandle m_hConnect = nullptr;
    platform::HttpHandle m_hRequest = nullptr;
    CAceStr m_strScheme;
    CAceStr m_strHost;
    int32_t m_nPort = 0;
    CAceStr m_strPath;
    int32_t m_bSecure = 0;
    int32_t m_nStatus = 0;
    CAceStr m_strBody;
    CQuroList<HTTPDATA*> m_listParam;
    // 1 when the last Response refused a body larger than kMaxReplyBytes.
    int32_t m_bReplyTooLarge = 0;

private:
    bool m_bKnownScheme = false; // "http://" or "https://"
};
