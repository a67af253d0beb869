// bench_peer: the notification server of the end-to-end measures, and the connection-information
// service that names it. It accepts one connection and then, by --mode:
//   latency  --count messages, spaced --gap-us apart on average (0.5 to 1.5 times at random),
//            each stamped with the monotonic clock (--clock raw: CLOCK_MONOTONIC_RAW, which a
//            Wine host's performance counter follows) just before it is written;
//   rate     --count messages with their sequence numbers as stamps, written as fast as the
//            connection takes them, in 64 KiB writes;
//   paced    --count messages at --rate per second, each written once its time has come (those
//            whose time came during one sleep go out in one write);
//   idle     nothing;
//   first    for each of --count connections one after another: one message and the end
//            message at once, then the client's close (the cold-start measure: a fresh host
//            process per connection).
// The latency and rate modes end with one end message (kEndCommand); the peer then waits for the client to
// close the connection. With --wait-login it starts only after the client's first message
// (the module's login) has arrived. Ports: "<server> <information service>" in --port-file.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "BenchPlatform.h"
#include "E2eProtocol.h"
#include "WireMessages.h"
#include "platform/Socket.h"

namespace
{
struct Options
{
    std::string portFile;
    std::string mode = "latency";
    int count = 1000;
    int size = 100;
    int gapUs = 1000;
    int rate = 10000;
    bool raw = false;
    bool waitLogin = false;
};

bool SendAll(platform::SocketHandle s, const char* data, size_t n)
{
    while (n > 0)
    {
        const int sent = platform::SocketSend(s, data, static_cast<int>(n > 65536 ? 65536 : n));
        if (sent <= 0) return false;
        data += sent;
        n -= static_cast<size_t>(sent);
    }
    return true;
}

// Answers every request of the information service with the server's address.
void ServeInformation(platform::SocketHandle listener, uint16_t serverPort)
{
    const std::string body = "<?xml version=\"1.0\" encoding=\"EUC-KR\"?>\r\n<quro_data code=\"200\">\r\n"
                             "\t<ip>127.0.0.1</ip>\r\n\t<port>" +
                             std::to_string(serverPort) + "</port>\r\n</quro_data>\r\n";
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=euc-kr\r\nConnection: close\r\n";
    reply += "Content-Length: ";
    reply += std::to_string(body.size());
    reply += "\r\n\r\n";
    reply += body;
    for (;;)
    {
        const platform::SocketHandle s = platform::SocketAccept(listener);
        if (s == platform::kInvalidSocket) return;
        std::string request;
        char buffer[4096];
        size_t end = std::string::npos;
        while (end == std::string::npos)
        {
            const int got = platform::SocketRecv(s, buffer, sizeof buffer);
            if (got <= 0) break;
            request.append(buffer, static_cast<size_t>(got));
            end = request.find("\r\n\r\n");
        }
        if (end != std::string::npos) SendAll(s, reply.data(), reply.size());
        platform::SocketShutdown(s);
        platform::SocketClose(s);
    }
}

bool Parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--wait-login")
            o.waitLogin = true;
        else if (a == "--clock" && v)
            o.raw = std::string(argv[++i]) == "raw";
        else if (a == "--port-file" && v)
            o.portFile = argv[++i];
        else if (a == "--mode" && v)
            o.mode = argv[++i];
        else if (a == "--count" && v)
            o.count = std::atoi(argv[++i]);
        else if (a == "--size" && v)
            o.size = std::atoi(argv[++i]);
        else if (a == "--gap-us" && v)
            o.gapUs = std::atoi(argv[++i]);
        else if (a == "--rate" && v)
            o.rate = std::atoi(argv[++i]);
        else
            return false;
    }
    return !o.portFile.empty() && o.count > 0 && o.size >= bench::kStampDigits + 1 &&
           (o.mode == "latency" || o.mode == "rate" || o.mode == "paced" || o.mode == "idle" ||
            o.mode == "first") &&
           o.rate > 0;
}
} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!Parse(argc, argv, o))
    {
        std::fprintf(
            stderr, "usage: bench_peer --port-file F [--mode latency|rate|paced|idle] [--count N] [--size B] "
                    "[--gap-us U] [--rate R] [--clock raw|mono] [--wait-login]\n");
        return 2;
    }
    platform::SocketsStartup();
    uint16_t serverPort = 0, httpPort = 0;
    const platform::SocketHandle server = platform::SocketListenLoopback(&serverPort, 4);
    const platform::SocketHandle http = platform::SocketListenLoopback(&httpPort, 16);
    if (server == platform::kInvalidSocket || http == platform::kInvalidSocket) return 1;
    std::thread(ServeInformation, http, serverPort).detach();
    {
        const std::string temp = o.portFile + ".tmp";
        std::FILE* file = std::fopen(temp.c_str(), "w");
        if (!file) return 1;
        std::fprintf(file, "%u %u\n", serverPort, httpPort);
        std::fclose(file);
        std::rename(temp.c_str(), o.portFile.c_str());
    }

    if (o.mode == "first")
    {
        std::string first = bench::WireMessage(bench::kMessageCommand, 1, o.size, 0);
        first += bench::WireMessage(bench::kEndCommand, 1, o.size, 0);
        for (int i = 0; i < o.count; ++i)
        {
            const platform::SocketHandle c = platform::SocketAccept(server);
            if (c == platform::kInvalidSocket) return 1;
            SendAll(c, first.data(), first.size());
            // Until the client closes, at most 30 s.
            char buffer[4096];
            for (int waits = 0; waits < 300; ++waits)
            {
                if (platform::SocketWait(c, platform::kSocketReadable, 100) <= 0) continue;
                if (platform::SocketRecv(c, buffer, sizeof buffer) <= 0) break;
            }
            platform::SocketShutdown(c);
            platform::SocketClose(c);
        }
        std::fflush(stdout);
        std::_Exit(0);
    }
    const platform::SocketHandle s = platform::SocketAccept(server);
    if (s == platform::kInvalidSocket) return 1;
    std::atomic<bool> loggedIn{false}, closed{false};
    std::thread drain(
        [&]
        {
            char buffer[4096];
            size_t total = 0;
            for (;;)
            {
                const int got = platform::SocketRecv(s, buffer, sizeof buffer);
                if (got <= 0) break;
                total += static_cast<size_t>(got);
                if (total >= 52) loggedIn = true;
            }
            closed = true;
        });
    if (o.waitLogin)
    {
        for (int i = 0; i < 30000 && !loggedIn; ++i)
            bench::SleepUs(1000);
        // The key follows the login; let both pass before measuring.
        bench::SleepUs(300000);
    }

    std::string message = bench::WireMessage(bench::kMessageCommand, 1, o.size, 0);
    bool ok = true;
    if (o.mode == "latency")
    {
        std::mt19937 random(12345);
        std::uniform_int_distribution<int> spread(o.gapUs / 2, o.gapUs + o.gapUs / 2);
        for (int i = 0; i < o.count && ok; ++i)
        {
            bench::SleepUs(spread(random));
            bench::WriteStamp(message.data(), bench::MonotonicNs(o.raw));
            ok = SendAll(s, message.data(), message.size());
        }
    }
    else if (o.mode == "paced")
    {
        const int64_t start = bench::MonotonicNs();
        std::string batch;
        for (int i = 0; i < o.count && ok;)
        {
            const int64_t now = bench::MonotonicNs();
            batch.clear();
            for (; i < o.count && start + static_cast<int64_t>(i) * 1000000000 / o.rate <= now; ++i)
            {
                bench::WriteStamp(message.data(), i);
                batch += message;
            }
            if (!batch.empty()) ok = SendAll(s, batch.data(), batch.size());
            if (i < o.count)
                bench::SleepUs(std::max<int64_t>(
                    1,
                    (start + static_cast<int64_t>(i) * 1000000000 / o.rate - bench::MonotonicNs()) / 1000));
        }
    }
    else if (o.mode == "rate")
    {
        std::string stream;
        stream.reserve(message.size() * static_cast<size_t>(o.count));
        for (int i = 0; i < o.count; ++i)
        {
            bench::WriteStamp(message.data(), i);
            stream += message;
        }
        ok = SendAll(s, stream.data(), stream.size());
    }
    const std::string end = bench::WireMessage(bench::kEndCommand, 1, o.size, 0);
    if (ok && o.mode != "idle") SendAll(s, end.data(), end.size());

    // The client closes when it has what it wants (the idle mode's client after its wait).
    for (int i = 0; i < 600000 && !closed; ++i)
        bench::SleepUs(1000);
    platform::SocketShutdown(s);
    drain.join();
    platform::SocketClose(s);
    std::fflush(stdout);
    std::_Exit(ok ? 0 : 1);
}
