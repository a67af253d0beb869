// The HTTP reply as the connection-information request gets it: the input is the whole raw
// response (status line, headers, body, chunked or not) that a service on 127.0.0.1 in this
// process sends to every connection of one request, then closes. The HTTP client posts to it
// through the platform's HTTP calls as the session does, and its result, status and body are
// checked against what was sent.

#include "FuzzTargets.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "mfc/HTTPClient.h"
#include "platform/Http.h"
#include "platform/Socket.h"

namespace
{
// Every wait of the service, so that a client that stops talking never holds it.
constexpr uint32_t kServiceWaitMs = 2000;
// The client's time-out base: each step may take twice this, the whole exchange six times.
constexpr int32_t kClientTimeoutBase = 500;

// Serves one connection at a time: reads the request (headers, then as many body bytes as its
// Content-Length says), sends the reply of the current input and closes.
class ReplyService
{
public:
    static ReplyService& Instance()
    {
        static ReplyService* service = new ReplyService; // lives as long as its thread
        return *service;
    }

    bool IsListening() const { return m_hListener != platform::kInvalidSocket; }
    uint16_t Port() const { return m_nPort; }

    // The reply of every connection until the next Begin; the connection count starts at 0.
    void Begin(const std::string& reply)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_strReply = reply;
        m_nAccepted = 0;
    }

    // Waits until no connection is being served; the count of connections since Begin.
    int End()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        // Every wait of a connection is bounded, so this ends.
        m_idle.wait(guard, [this] { return !m_bServing; });
        return m_nAccepted;
    }

private:
    ReplyService()
    {
        platform::SocketsStartup();
        m_hListener = platform::SocketListenLoopback(&m_nPort, 16);
        if (IsListening()) std::thread([this] { Run(); }).detach();
    }

    void Run()
    {
        for (;;)
        {
            const platform::SocketHandle s = platform::SocketAccept(m_hListener);
            if (s == platform::kInvalidSocket) continue;
            std::string reply;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_bServing = true;
                ++m_nAccepted;
                reply = m_strReply;
            }
            Serve(s, reply);
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_bServing = false;
            }
            m_idle.notify_all();
        }
    }

    static bool ReadSome(platform::SocketHandle s, std::string& into)
    {
        char chunk[4096];
        if (platform::SocketWait(s, platform::kSocketReadable, kServiceWaitMs) <= 0) return false;
        const int n = platform::SocketRecv(s, chunk, sizeof chunk);
        if (n <= 0) return false;
        into.append(chunk, static_cast<size_t>(n));
        return true;
    }

    static size_t ContentLength(const std::string& headers)
    {
        std::string lower(headers);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const size_t at = lower.find("\ncontent-length:");
        return at == std::string::npos ? 0 : std::strtoul(lower.c_str() + at + 16, nullptr, 10);
    }

    static void Serve(platform::SocketHandle s, const std::string& reply)
    {
        std::string request;
        size_t end;
        while ((end = request.find("\r\n\r\n")) == std::string::npos)
            if (!ReadSome(s, request)) break;
        if (end != std::string::npos)
        {
            const size_t total = end + 4 + ContentLength(request.substr(0, end));
            while (request.size() < total)
                if (!ReadSome(s, request)) break;
            for (size_t sent = 0; sent < reply.size();)
            {
                const int n = platform::SocketSend(
                    s, reply.data() + sent, static_cast<int>(std::min<size_t>(reply.size() - sent, 65536)));
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
        }
        // An orderly end: the client reads the reply to its end, then closes its side.
        platform::SocketShutdown(s);
        std::string rest;
        while (ReadSome(s, rest))
            rest.clear();
        platform::SocketClose(s);
    }

    platform::SocketHandle m_hListener = platform::kInvalidSocket;
    uint16_t m_nPort = 0;
    std::mutex m_lock;
    std::condition_variable m_idle;
    std::string m_strReply;
    int m_nAccepted = 0;
    bool m_bServing = false;
};

bool ContainsNoCase(const std::string& text, const char* word)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find(word) != std::string::npos;
}
} // namespace

int FuzzHttpReply(const uint8_t* data, size_t size)
{
    FuzzInit();
    ReplyService& service = ReplyService::Instance();
    FUZZ_CHECK(service.IsListening());
    if (!service.IsListening()) return 0;
    const std::string reply(reinterpret_cast<const char*>(data), size);
    service.Begin(reply);

    CHTTPClient client;
    client.Reset();
    const platform::HttpHandle session = platform::HttpOpenSession("fuzz");
    FUZZ_CHECK(session != nullptr);
    if (!session) return 0;
    client.SetSession(session);
    client.m_nTimeoutBase = kClientTimeoutBase;
    const std::string url = "http://127.0.0.1:" + std::to_string(service.Port()) + "/conninfo/request";
    const int result = client.Invoke(url.c_str());
    const int connections = service.End();

    // One of the documented outcomes: 1 exactly when the last attempt got status 200.
    FUZZ_CHECK(result == 0 || result == 1);
    if (result == 1)
    {
        FUZZ_CHECK(client.m_nStatus == 200);
        FUZZ_CHECK(!client.m_bReplyTooLarge);
        FUZZ_CHECK(reply.find("200") != std::string::npos);
    }
    // A refused body is no answer and none of it is kept.
    if (client.m_bReplyTooLarge)
    {
        FUZZ_CHECK(result == 0);
        FUZZ_CHECK(client.m_strBody.IsEmpty());
        FUZZ_CHECK(size > static_cast<size_t>(CHTTPClient::kMaxReplyBytes));
    }
    // The body handed on is at most what was sent, and never more than the cap; without a
    // chunked transfer it is a piece of the reply as it was sent.
    const int bodyLength = client.m_strBody.Length();
    FUZZ_CHECK(bodyLength >= 0 && bodyLength <= CHTTPClient::kMaxReplyBytes);
    FUZZ_CHECK(static_cast<size_t>(bodyLength) <= size);
    if (bodyLength > 0 && !ContainsNoCase(reply, "chunked"))
        FUZZ_CHECK(reply.find(std::string(client.m_strBody.Data(), static_cast<size_t>(bodyLength))) !=
                   std::string::npos);
    // One connection per attempt: more than one only while the service answered 504, and never
    // more than the attempts allowed.
    FUZZ_CHECK(connections >= 1 && connections <= CHTTPClient::kMaxAttempts);
    if (client.m_nStatus != 504) FUZZ_CHECK(connections == 1);
    return 0;
}
