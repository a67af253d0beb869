#include "PlainHttp.h"

#include "DetachedThread.h"
#include "PosixApi.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <sys/eventfd.h>
#include <time.h>

namespace platform
{
namespace
{
// How often a wait looks at the cancel flag.
constexpr int kCancelPollMs = 10;
// libcurl's connect time-out when none is set.
constexpr int64_t kDefaultConnectMs = 300000;

int64_t NowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether line is a header of that name: the name, then ':' or ';'.
bool IsHeader(const std::string& line, const char* name)
{
    const size_t n = std::strlen(name);
    if (line.size() <= n) return false;
    for (size_t i = 0; i < n; ++i)
        if (Lower(line[i]) != Lower(name[i])) return false;
    return line[n] == ':' || line[n] == ';';
}

bool HasHeader(const std::vector<std::string>& lines, const char* name)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return IsHeader(line, name); });
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// An added line as it goes out, or empty when it goes out not at all: it needs a colon after a
// name and a value; "Name;" sends the name with an empty value.
std::string AddedLine(const std::string& line)
{
    size_t colon = line.find(':');
    if (colon == std::string::npos)
    {
        const size_t semicolon = line.find(';');
        if (semicolon == std::string::npos || semicolon == 0) return {};
        for (size_t i = semicolon + 1; i < line.size(); ++i)
            if (!IsSpace(line[i])) return {};
        // The last ';' before the blanks becomes the colon.
        std::string out = line.substr(0, semicolon) + ":" + line.substr(semicolon + 1);
        return out;
    }
    if (colon == 0) return {};
    for (size_t i = colon + 1; i < line.size(); ++i)
        if (!IsSpace(line[i])) return line;
    return {};
}

// The environment names a proxy for plain http.
bool ProxyInEnvironment()
{
    for (const char* name : {"http_proxy", "all_proxy", "ALL_PROXY"})
        if (const char* value = std::getenv(name); value && *value) return true;
    return false;
}

struct Resolved
{
    std::mutex lock;
    int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); // written once the answer is in
    std::string host;
    bool done = false; // under lock, with the fields below
    int rc = 0;
    addrinfo* list = nullptr;
    ~Resolved()
    {
        if (list) freeaddrinfo(list);
        if (wake >= 0) close(wake);
    }
};

void RunResolve(Resolved& job)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(job.host.c_str(), nullptr, &hints, &list);
    {
        std::lock_guard<std::mutex> guard(job.lock);
        job.rc = rc;
        job.list = list;
        job.done = true;
    }
    const uint64_t one = 1;
    if (write(job.wake, &one, sizeof one) < 0) return; // the waiter looks again within its slice
}

// The host's addresses, looked up on a detached thread of its own so that a stop or the
// connect time-out can leave a resolver that does not answer; its answer is then dropped.
uint32_t Resolve(const std::string& host, uint16_t port, int64_t deadline, const std::atomic<bool>& cancelled,
                 std::vector<sockaddr_storage>& out, std::vector<socklen_t>& lengths)
{
    sockaddr_in dotted{};
    if (inet_pton(AF_INET, host.c_str(), &dotted.sin_addr) == 1)
    {
        dotted.sin_family = AF_INET;
        dotted.sin_port = htons(port);
        sockaddr_storage storage{};
        std::memcpy(&storage, &dotted, sizeof dotted);
        out.push_back(storage);
        lengths.push_back(sizeof dotted);
        return 0;
    }
    auto job = std::make_shared<Resolved>();
    if (job->wake < 0) return kHttpErrInternal;
    job->host = host;
    if (!StartDetached(job, &RunResolve)) return kHttpErrInternal;
    for (;;)
    {
        {
            std::lock_guard<std::mutex> guard(job->lock);
            if (job->done) break;
        }
        if (cancelled.load()) return kHttpErrCancelled;
        const int64_t left = deadline - NowMs();
        if (left <= 0) return kHttpErrTimeout;
        pollfd p{job->wake, POLLIN, 0};
        poll(&p, 1, static_cast<int>(std::min<int64_t>(left, kCancelPollMs)));
    }
    std::lock_guard<std::mutex> guard(job->lock);
    if (job->rc != 0 || !job->list) return kHttpErrNameNotResolved;
    for (const addrinfo* a = job->list; a; a = a->ai_next)
    {
        if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) || a->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        sockaddr_storage storage{};
        std::memcpy(&storage, a->ai_addr, a->ai_addrlen);
        if (a->ai_family == AF_INET)
            reinterpret_cast<sockaddr_in*>(&storage)->sin_port = htons(port);
        else
            reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port = htons(port);
        out.push_back(storage);
        lengths.push_back(a->ai_addrlen);
    }
    if (out.empty()) return kHttpErrNameNotResolved;
    return 0;
}

struct Descriptor
{
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0) close(fd);
    }
};

enum class Wait
{
    Ready,
    TimedOut,
    Cancelled,
    Failed,
};

// Waits for events on fd until deadline, in slices that look at the cancel flag.
Wait WaitFor(int fd, short events, int64_t deadline, const std::atomic<bool>& cancelled, short* revents)
{
    for (;;)
    {
        if (cancelled.load()) return Wait::Cancelled;
        const int64_t left = deadline - NowMs();
        if (left <= 0) return Wait::TimedOut;
        pollfd p{fd, events, 0};
        const int rc = poll(&p, 1, static_cast<int>(std::min<int64_t>(left, kCancelPollMs)));
        if (rc < 0 && errno != EINTR) return Wait::Failed;
        if (rc > 0)
        {
            *revents = p.revents;
            return Wait::Ready;
        }
    }
}

uint32_t WaitError(Wait wait)
{
    if (wait == Wait::Cancelled) return kHttpErrCancelled;
    if (wait == Wait::TimedOut) return kHttpErrTimeout;
    return kHttpErrInternal;
}

// Connects to the first address that takes the connection.
uint32_t Connect(const std::vector<sockaddr_storage>& addresses, const std::vector<socklen_t>& lengths,
                 int64_t deadline, const std::atomic<bool>& cancelled, Descriptor& out)
{
    for (size_t i = 0; i < addresses.size(); ++i)
    {
        Descriptor s;
        s.fd = socket(addresses[i].ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
        if (s.fd < 0) continue;
        const int on = 1;
        setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (connect(s.fd, reinterpret_cast<const sockaddr*>(&addresses[i]), lengths[i]) != 0)
        {
            if (errno != EINPROGRESS) continue;
            short revents = 0;
            const Wait wait = WaitFor(s.fd, POLLOUT, deadline, cancelled, &revents);
            if (wait != Wait::Ready) return WaitError(wait);
            int error = 0;
            socklen_t length = sizeof error;
            if (getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) continue;
        }
        out.fd = s.fd;
        s.fd = -1;
        return 0;
    }
    return kHttpErrCannotConnect;
}
} // namespace

bool PlainHttpTakes(const std::string& host, const std::string& path)
{
    if (host.empty() || ProxyInEnvironment()) return false;
    in_addr dotted{};
    const bool isDotted = inet_pton(AF_INET, host.c_str(), &dotted) == 1;
    bool letter = false;
    for (char c : host)
    {
        const bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z', digit = c >= '0' && c <= '9';
        if (!lower && !upper && !digit && c != '.' && c != '-' && c != '_') return false;
        // A name of hexadecimal digits, dots and x may be a number the URL parser rewrites.
        if ((lower || upper) && !((Lower(c) >= 'a' && Lower(c) <= 'f') || Lower(c) == 'x')) letter = true;
    }
    if (!isDotted && !letter) return false;
    // The path goes out as it is: printable bytes, no blank, no fragment, no dot segment.
    if (path.empty() || path[0] != '/') return false;
    const size_t query = path.find('?');
    for (size_t i = 0; i < path.size(); ++i)
    {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        if (c <= ' ' || c >= 0x7F || c == '#' || c == '\\') return false;
        if (i < query && c == '/')
        {
            const size_t end = std::min(path.find('/', i + 1), query);
            const std::string segment = path.substr(i + 1, end - i - 1);
            if (segment == "." || segment == ".." || segment == "%2e" || segment == "%2E") return false;
        }
    }
    return true;
}

std::string PlainHttpRequestBytes(const PlainRequest& request, const char* body, size_t bodyLength)
{
    const std::vector<std::string>& added = request.headers;
    std::string out = "POST " + request.path + " HTTP/1.1\r\n";
    const auto custom = std::find_if(added.begin(), added.end(),
                                     [](const std::string& line) { return IsHeader(line, "Host"); });
    if (custom == added.end())
    {
        out += "Host: " + request.host;
        if (request.port != 0 && request.port != 80)
        {
            out += ':';
            out += std::to_string(request.port);
        }
        out += "\r\n";
    }
    else if (*custom != "Host:")
        out += "Host:" + custom->substr(5) + "\r\n";
    if (!request.userAgent.empty() && !HasHeader(added, "User-Agent"))
        out += "User-Agent: " + request.userAgent + "\r\n";
    if (!HasHeader(added, "Accept")) out += "Accept: */*\r\n";
    for (const std::string& line : added)
    {
        if (IsHeader(line, "Host")) continue;
        const std::string sent = AddedLine(line);
        if (!sent.empty()) out += sent + "\r\n";
    }
    if (!HasHeader(added, "Content-Length")) out += "Content-Length: " + std::to_string(bodyLength) + "\r\n";
    if (!HasHeader(added, "Content-Type")) out += "Content-Type: application/x-www-form-urlencoded\r\n";
    out += "\r\n";
    if (body) out.append(body, bodyLength);
    return out;
}

uint32_t PlainHttpExchange(const PlainRequest& request, const std::string& bytes,
                           const std::atomic<bool>& cancelled, HttpReplyParser& parser)
{
    const int64_t start = NowMs();
    const int64_t t = request.timeoutMs;
    // The connect's time-out; the whole exchange's; a stall longer than whole seconds of it.
    const int64_t connectBy = start + (t > 0 ? t : kDefaultConnectMs);
    const int64_t endBy = t > 0 ? start + t * 3 : INT64_MAX;
    const int64_t stallMs = t > 0 ? (t + 999) / 1000 * 1000 : INT64_MAX / 2;

    std::vector<sockaddr_storage> addresses;
    std::vector<socklen_t> lengths;
    const uint16_t port = request.port != 0 ? request.port : 80;
    if (uint32_t error =
            Resolve(request.host, port, std::min(connectBy, endBy), cancelled, addresses, lengths))
        return error;
    Descriptor s;
    if (uint32_t error = Connect(addresses, lengths, std::min(connectBy, endBy), cancelled, s)) return error;

    int64_t active = NowMs();
    for (size_t sent = 0; sent < bytes.size();)
    {
        short revents = 0;
        const Wait wait = WaitFor(s.fd, POLLOUT, std::min(endBy, active + stallMs), cancelled, &revents);
        if (wait != Wait::Ready) return WaitError(wait);
        const ssize_t n = send(s.fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0)
        {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return kHttpErrConnectionAborted;
        }
        sent += static_cast<size_t>(n);
        active = NowMs();
    }
    char buffer[16384];
    for (;;)
    {
        short revents = 0;
        const Wait wait = WaitFor(s.fd, POLLIN, std::min(endBy, active + stallMs), cancelled, &revents);
        if (wait != Wait::Ready) return WaitError(wait);
        const ssize_t n = recv(s.fd, buffer, sizeof buffer, 0);
        if (n < 0)
        {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return kHttpErrConnectionReset;
        }
        active = NowMs();
        const HttpReplyParser::State state =
            n == 0 ? parser.End() : parser.Feed(buffer, static_cast<size_t>(n));
        if (state == HttpReplyParser::State::Done) return 0;
        if (state == HttpReplyParser::State::Failed) return parser.Error();
    }
}
} // namespace platform
