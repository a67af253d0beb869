// bench_e2e: the receiving side of the end-to-end measures, on Linux and under Wine.
//   module  OrvSock through its exports: the window procedure takes each message's stamp off
//           the monotonic clock (--measure latency), counts the messages and the ones lost
//           (--measure rate), or, connected and idle, counts how often the module's threads
//           wake (--measure idle; Linux only), or keeps the first --keep notifications unremoved
//           and times OrvSockStop after the end message (--measure stop; --label puts the
//           platform's name in its row), beside a plain thread's stop measured in the same
//           process, or takes the process's CPU time from the first message to the end message
//           (--measure cpu, with the peer's paced mode)
//           (--measure start: the time from OrvSockStart to the first message's notification,
//           one figure per process, against the peer's first mode)
//   raw     a plain reader of the same peer (--reader exact or buffered, see RawReaders.h, or
//           handoff: the buffered reader on a thread of its own that hands each receive's
//           messages to the main thread, the floor of a two-thread host);
//           --measure start: the same road done plainly, the connection-information request
//           (--info-port, the request the module sends) then the connect and the first message;
//           with --reader handoff on a thread of its own that asks the main thread's window
//           first and posts it the first message (the floor of the module's design)
//   wake    one thread waking another through a condition variable, stamps spaced as the
//           peer spaces them
// Latency samples (nanoseconds, one per line) go to --out; the other figures go to --out as
// "name value" lines.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BenchPlatform.h"
#include "BenchReport.h"
#include "E2eProtocol.h"
#include "OrvSock.h"
#include "RawReaders.h"
#include "WireMessages.h"
#include "platform/Library.h"
#include "platform/Messages.h"
#include "platform/Process.h"
#include "platform/Socket.h"
#include "platform/Thread.h"

namespace
{
// The number handed to OrvSockInit with the window; WindowProc ignores every other message number,
// so the two uses must stay the same.
const uint32_t kNotifyMessage = platform::kMsgUser + 0x100;

struct Options
{
    std::string what;
    std::string module;
    std::string url;
    std::string measure = "latency";
    std::string reader = "exact";
    std::string out;
    std::string label; // put before the stop row's measure, such as "Wine"
    int port = 0;
    int count = 1000;
    int gapUs = 1000;
    int timeout = 1;     // the module's receive time-out, seconds
    int idleSeconds = 5; // the idle measure's window
    int limitSeconds = 120;
    int keep = 0;     // --measure stop: notifications left in the inbox
    int infoPort = 0; // raw --measure start: the connection-information service, 0 for none
};

// Global because WindowProc gets no context pointer through which it could reach the functions.
// RunModule fills it before the window exists. The last three may stay null, and the platform's
// own window functions are then used instead.
struct Api
{
    OrvSockInitFn init = nullptr;
    OrvSockStartFn start = nullptr;
    OrvSockStopFn stop = nullptr;
    OrvSockSetLineFn setLine = nullptr;
    OrvSockMsgCntFn msgCnt = nullptr;
    OrvSockMsgFn msg = nullptr;
    OrvSockMsgRemoveFn msgRemove = nullptr;
    OrvCreateWindowFn createWindow = nullptr;
    OrvDestroyWindowFn destroyWindow = nullptr;
    OrvPumpMessagesFn pumpMessages = nullptr;
} g_api;

// What the window procedure sees; the procedure runs on the main thread only.
struct Seen
{
    bool login = false;
    bool ended = false;
    bool rate = false;
    int64_t keep = 0; // notifications still to leave in the inbox
    std::vector<int64_t> samples;
    std::vector<bool> sequence;
    int64_t received = 0;
    int64_t outOfOrder = 0;
    int64_t next = 0;
    int64_t first = 0;
    int64_t last = 0;
    int64_t firstCpu = 0; // the process's CPU time at the first message and at the end message
    int64_t lastCpu = 0;
} g_seen;

void RecordMessage(int64_t now, int64_t stamp)
{
    if (g_seen.received++ == 0)
    {
        g_seen.first = now;
        g_seen.firstCpu = bench::ProcessCpuNs();
    }
    if (!g_seen.rate)
    {
        g_seen.samples.push_back(now - stamp);
        return;
    }
    if (stamp != g_seen.next) ++g_seen.outOfOrder;
    g_seen.next = stamp + 1;
    if (stamp >= 0 && static_cast<size_t>(stamp) < g_seen.sequence.size())
        g_seen.sequence[static_cast<size_t>(stamp)] = true;
}

intptr_t WindowProc(void*, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (message != kNotifyMessage) return 0;
    const int64_t now = bench::MonotonicNs();
    switch (wParam)
    {
    case ORVSOCK_NOTIFY_NEED_SERVER:
        return 1;
    case ORVSOCK_NOTIFY_LOGIN:
        g_seen.login = lParam != 0;
        return 0;
    case bench::kMessageCommand & 0xFFFFFF:
        if (g_api.msgCnt(lParam) == 1) RecordMessage(now, bench::ReadStamp(g_api.msg(lParam, 0)));
        if (g_seen.keep > 0)
            --g_seen.keep;
        else
            g_api.msgRemove(lParam);
        return 0;
    case bench::kEndCommand & 0xFFFFFF:
        g_seen.lastCpu = bench::ProcessCpuNs();
        g_seen.last = now;
        g_seen.ended = true;
        g_api.msgRemove(lParam);
        return 0;
    default:
        return 0;
    }
}

// F cannot be deduced from the arguments, so each caller names the function type, which must match
// the export's real signature: the cast checks nothing.
template <typename F> F Find(const platform::Library& library, const char* name)
{
    return reinterpret_cast<F>(library.Find(name));
}

bool WriteSamples(const std::string& path, const std::vector<int64_t>& samples)
{
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file) return false;
    for (int64_t s : samples)
        std::fprintf(file, "%lld\n", static_cast<long long>(s));
    std::fclose(file);
    return true;
}

// Six significant digits are kept, so 1234567 is written as 1.23457e+06. The figures are echoed to
// standard output as well.
bool WriteFigures(const std::string& path, const std::vector<std::pair<std::string, double>>& figures)
{
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file) return false;
    for (const auto& [name, value] : figures)
    {
        std::fprintf(file, "%s %.6g\n", name.c_str(), value);
        std::printf("%s %.6g\n", name.c_str(), value);
    }
    std::fclose(file);
    return true;
}

// A thread blocked in a wait for a receive on a loopback connection, ended by a shutdown of its
// socket and joined: what any stop costs at least. The median of samples, in ns. The thread
// waits as the session's does (SocketWait, then the receive): under Wine a shutdown does not
// end a receive that another thread has under way.
double PlainThreadStop(int samples)
{
    uint16_t port = 0;
    const platform::SocketHandle listener = platform::SocketListenLoopback(&port, 4);
    if (listener == platform::kInvalidSocket) return 0;
    std::vector<int64_t> ns;
    for (int i = 0; i < samples; ++i)
    {
        const platform::SocketHandle s = platform::SocketConnectLoopback(port);
        if (s == platform::kInvalidSocket) break;
        const platform::SocketHandle peer = platform::SocketAccept(listener);
        std::thread reader(
            [s]
            {
                char byte;
                if (platform::SocketWait(s, platform::kSocketReadable, 10000) > 0)
                    platform::SocketRecv(s, &byte, 1);
            });
        bench::SleepUs(20000);
        const int64_t start = bench::MonotonicNs();
        platform::SocketShutdown(s);
        reader.join();
        ns.push_back(bench::MonotonicNs() - start);
        platform::SocketClose(s);
        if (peer != platform::kInvalidSocket) platform::SocketClose(peer);
    }
    platform::SocketClose(listener);
    if (ns.empty()) return 0;
    std::sort(ns.begin(), ns.end());
    return static_cast<double>(ns[ns.size() / 2]);
}

int RunModule(const Options& o)
{
    platform::Library library;
    if (!library.Load(o.module))
    {
        std::fprintf(stderr, "bench_e2e: cannot load %s: %s\n", o.module.c_str(), library.Error().c_str());
        return 1;
    }
    g_api.init = Find<OrvSockInitFn>(library, "OrvSockInit");
    g_api.start = Find<OrvSockStartFn>(library, "OrvSockStart");
    g_api.stop = Find<OrvSockStopFn>(library, "OrvSockStop");
    g_api.setLine = Find<OrvSockSetLineFn>(library, "OrvSockSetLine");
    g_api.msgCnt = Find<OrvSockMsgCntFn>(library, "OrvSockMsgCnt");
    g_api.msg = Find<OrvSockMsgFn>(library, "OrvSockMsg");
    g_api.msgRemove = Find<OrvSockMsgRemoveFn>(library, "OrvSockMsgRemove");
    g_api.createWindow = Find<OrvCreateWindowFn>(library, "OrvCreateWindow");
    g_api.destroyWindow = Find<OrvDestroyWindowFn>(library, "OrvDestroyWindow");
    g_api.pumpMessages = Find<OrvPumpMessagesFn>(library, "OrvPumpMessages");
    if (!g_api.init || !g_api.start || !g_api.stop || !g_api.setLine || !g_api.msgCnt || !g_api.msg ||
        !g_api.msgRemove)
    {
        std::fprintf(stderr, "bench_e2e: %s lacks the exports\n", o.module.c_str());
        return 1;
    }
    // Linux hosts use the module's own windows; Windows has real ones.
    void* window =
        g_api.createWindow ? g_api.createWindow(&WindowProc) : platform::CreateMessageWindow(&WindowProc);
    auto pump = [](uint32_t ms)
    { return g_api.pumpMessages ? g_api.pumpMessages(ms) : platform::PumpWaitingMessages(ms); };
    g_seen.rate = o.measure == "rate" || o.measure == "stop" || o.measure == "cpu";
    g_seen.keep = o.measure == "stop" ? o.keep : 0;
    if (g_seen.rate) g_seen.sequence.assign(static_cast<size_t>(o.count), false);
    g_seen.samples.reserve(static_cast<size_t>(o.count));
    // A user id of this process's own: the module keeps one session per user id on a machine,
    // and another run of the benchmarks may be measuring at the same time.
    const int64_t userId = 4242000000LL + platform::ProcessId();
    if (!window || !g_api.init(1, userId, window, kNotifyMessage))
    {
        std::fprintf(stderr, "bench_e2e: no window or OrvSockInit failed\n");
        return 1;
    }
    g_api.setLine('A', "0212345678");
    g_api.setLine('C', "0212345678");
    const int64_t started = bench::MonotonicNs();
    if (!g_api.start(o.url.c_str(), o.timeout))
    {
        std::fprintf(stderr, "bench_e2e: OrvSockStart refused\n");
        return 1;
    }

    const int64_t limit = bench::MonotonicNs() + static_cast<int64_t>(o.limitSeconds) * 1000000000;
    int rc = 0;
    if (o.measure == "start")
    {
        while (g_seen.received == 0 && bench::MonotonicNs() < limit)
            pump(50);
        rc = g_seen.received > 0 ? 0 : 1;
        if (rc == 0) WriteFigures(o.out, {{"start_ns", static_cast<double>(g_seen.first - started)}});
    }
    else if (o.measure == "idle")
    {
        while (!g_seen.login && bench::MonotonicNs() < limit)
            pump(50);
        // Let the key and the first wait pass, then count the wake-ups of a quiet connection.
        pump(500);
        const int64_t before = bench::OtherThreadsWakeups();
        const int64_t start = bench::MonotonicNs();
        const int64_t end = start + static_cast<int64_t>(o.idleSeconds) * 1000000000;
        for (int64_t now = start; now < end; now = bench::MonotonicNs())
            pump(static_cast<uint32_t>((end - now) / 1000000 + 1));
        const int64_t wakeups = bench::OtherThreadsWakeups() - before;
        const double seconds = static_cast<double>(bench::MonotonicNs() - start) / 1e9;
        rc = g_seen.login && wakeups >= 0 ? 0 : 1;
        WriteFigures(o.out, {{"wakeups", static_cast<double>(wakeups)},
                             {"seconds", seconds},
                             {"timeout", o.timeout},
                             {"messages", static_cast<double>(g_seen.received)}});
    }
    else
    {
        while (!g_seen.ended && bench::MonotonicNs() < limit)
            pump(50);
        if (!g_seen.ended) std::fprintf(stderr, "bench_e2e: the run did not end in time\n");
        if (g_seen.rate)
        {
            int64_t lost = 0;
            for (bool seen : g_seen.sequence)
                lost += seen ? 0 : 1;
            const double seconds = static_cast<double>(g_seen.last - g_seen.first) / 1e9;
            const double cpu = g_seen.received > 1 && g_seen.firstCpu >= 0
                                   ? static_cast<double>(g_seen.lastCpu - g_seen.firstCpu) /
                                         static_cast<double>(g_seen.received - 1)
                                   : -1;
            WriteFigures(o.out,
                         {{"cpu_ns_per_message", cpu},
                          {"rate", seconds > 0 ? static_cast<double>(g_seen.received - 1) / seconds : 0},
                          {"received", static_cast<double>(g_seen.received)},
                          {"lost", static_cast<double>(lost)},
                          {"out_of_order", static_cast<double>(g_seen.outOfOrder)}});
        }
        else
        {
            WriteSamples(o.out, g_seen.samples);
        }
        rc = g_seen.ended && g_seen.received > 0 ? 0 : 1;
    }
    if (o.measure == "stop")
    {
        const int64_t start = bench::MonotonicNs();
        g_api.stop();
        const double stopNs = static_cast<double>(bench::MonotonicNs() - start);
        const double plain = PlainThreadStop(11);
        WriteFigures(o.out, {{"stop_ns", stopNs},
                             {"plain_ns", plain},
                             {"kept", static_cast<double>(o.keep - g_seen.keep)},
                             {"received", static_cast<double>(g_seen.received)}});
        const std::string prefix = o.label.empty() ? std::string() : o.label + ": ";
        bench::Report(
            {prefix + "OrvSockStop with " + std::to_string(o.keep - g_seen.keep) + " kept (bound 200 ms)",
             stopNs, plain, "plain thread stop, p50", "ns", bench::Better::Lower, 0});
        if (stopNs > 200e6) std::printf("the stop took more than 200 ms\n");
    }
    g_api.stop();
    pump(10);
    if (g_api.destroyWindow)
        g_api.destroyWindow(window);
    else
        platform::DestroyMessageWindow(window);
    return rc;
}

// A raw reader's rate and CPU count: the messages that arrived and those lost (gaps in the
// stamps), and the time and process CPU from the first message to the end message.
struct RawCount
{
    int64_t received = 0, first = 0, last = 0, lost = 0, next = 0, firstCpu = 0, lastCpu = 0;

    void Message(int64_t now, int64_t stamp)
    {
        if (received++ == 0)
        {
            first = now;
            firstCpu = bench::ProcessCpuNs();
        }
        lost += stamp > next ? stamp - next : 0;
        next = stamp + 1;
    }
    void End(int64_t now)
    {
        lastCpu = bench::ProcessCpuNs();
        last = now;
    }
    // The figures, count messages having been sent.
    void Write(const std::string& out, int64_t count)
    {
        lost += count > next ? count - next : 0;
        const double seconds = static_cast<double>(last - first) / 1e9;
        const double cpu = received > 1 && firstCpu >= 0
                               ? static_cast<double>(lastCpu - firstCpu) / static_cast<double>(received - 1)
                               : -1;
        WriteFigures(out, {{"cpu_ns_per_message", cpu},
                           {"rate", seconds > 0 ? static_cast<double>(received - 1) / seconds : 0},
                           {"received", static_cast<double>(received)},
                           {"lost", static_cast<double>(lost)}});
    }
};

template <class Reader> int RunRawWith(const Options& o, platform::SocketHandle s)
{
    Reader reader(s);
    bench::RawMessage message;
    std::vector<int64_t> samples;
    samples.reserve(static_cast<size_t>(o.count));
    const bool counting = o.measure == "rate" || o.measure == "cpu";
    RawCount count;
    bool ended = false;
    while (reader.Next(message))
    {
        const int64_t now = bench::MonotonicNs();
        if (message.command == bench::kEndCommand)
        {
            count.End(now);
            ended = true;
            break;
        }
        const int64_t stamp = message.items == 1 ? bench::ReadStamp(message.item[0].data) : -1;
        if (counting)
            count.Message(now, stamp);
        else
            samples.push_back(now - stamp);
    }
    if (counting)
        count.Write(o.out, o.count);
    else
        WriteSamples(o.out, samples);
    return ended ? 0 : 1;
}

// The floor of a hand-off between two threads: a reading thread (the 64 KiB-receive reader)
// hands the stamps of each receive's messages to this thread in one go, under a lock, and wakes
// it once per receive through a condition variable; this thread counts them as the raw reader
// does. What any reader that leaves the host's work to another thread pays at least.
int RunRawHandoff(const Options& o, platform::SocketHandle s)
{
    struct Stamp
    {
        uint32_t command;
        int64_t stamp;
    };
    std::mutex lock;
    std::condition_variable ready;
    std::vector<Stamp> shared; // under lock
    bool closed = false;       // under lock: the reader is done
    std::thread reading(
        [&]
        {
            bench::BufferedReader reader(s);
            bench::RawMessage message;
            std::vector<Stamp> pending;
            while (reader.Next(message))
            {
                const bool end = message.command == bench::kEndCommand;
                pending.push_back(
                    {message.command, message.items == 1 ? bench::ReadStamp(message.item[0].data) : -1});
                if (!end && reader.WholeBuffered()) continue;
                {
                    std::lock_guard<std::mutex> guard(lock);
                    shared.insert(shared.end(), pending.begin(), pending.end());
                }
                ready.notify_one();
                pending.clear();
                if (end) break;
            }
            {
                std::lock_guard<std::mutex> guard(lock);
                closed = true;
            }
            ready.notify_one();
        });
    RawCount count;
    bool ended = false;
    std::vector<Stamp> taken;
    while (!ended)
    {
        {
            std::unique_lock<std::mutex> guard(lock);
            ready.wait(guard, [&] { return !shared.empty() || closed; });
            if (shared.empty()) break;
            taken.swap(shared);
        }
        for (const Stamp& message : taken)
        {
            const int64_t now = bench::MonotonicNs();
            if (message.command == bench::kEndCommand)
            {
                count.End(now);
                ended = true;
                break;
            }
            count.Message(now, message.stamp);
        }
        taken.clear();
    }
    reading.join();
    count.Write(o.out, o.count);
    return ended ? 0 : 1;
}

bool SendAllRaw(platform::SocketHandle s, const std::string& data)
{
    for (size_t sent = 0; sent < data.size();)
    {
        const int n = platform::SocketSend(s, data.data() + sent, static_cast<int>(data.size() - sent));
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// The connection-information request as the module sends it, read to the service's close; the
// port of its reply.
int RawInfoRequest(int infoPort)
{
    const platform::SocketHandle s = platform::SocketConnectLoopback(static_cast<uint16_t>(infoPort));
    if (s == platform::kInvalidSocket) return 0;
    const std::string request =
        "POST /connection HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(infoPort) +
        "\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.1; Trident/7.0;)"
        "\r\nAccept: text/html, text/xml, */*\r\nReferer:http://127.0.0.1\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 0\r\n\r\n";
    std::string reply;
    if (SendAllRaw(s, request))
    {
        char buffer[4096];
        for (int n; (n = platform::SocketRecv(s, buffer, sizeof buffer)) > 0;)
            reply.append(buffer, static_cast<size_t>(n));
    }
    platform::SocketClose(s);
    const size_t at = reply.find("<port>");
    return at == std::string::npos ? 0 : std::atoi(reply.c_str() + at + 6);
}

// The plain start's road: the connection-information request (when --info-port names the
// service), the connect and the first message; whether it came, and when (*arrived).
bool PlainRoad(const Options& o, int64_t* arrived)
{
    const int port = o.infoPort > 0 ? RawInfoRequest(o.infoPort) : o.port;
    if (port <= 0) return false;
    const platform::SocketHandle s = platform::SocketConnectLoopback(static_cast<uint16_t>(port));
    if (s == platform::kInvalidSocket) return false;
    bench::ExactReader reader(s);
    bench::RawMessage message;
    const bool ok = reader.Next(message);
    *arrived = bench::MonotonicNs();
    platform::SocketShutdown(s);
    platform::SocketClose(s);
    return ok;
}

int RunRawStart(const Options& o)
{
    const int64_t started = bench::MonotonicNs();
    int64_t arrived = 0;
    if (!PlainRoad(o, &arrived)) return 1;
    return WriteFigures(o.out, {{"start_ns", static_cast<double>(arrived - started)}}) ? 0 : 1;
}

// The start's floor under the module's design: the same road on a thread of its own, which
// first asks the main thread's window (a sent message, as the module asks its host before a
// look-up) and hands the first message over with a posted one, which ends the figure.
constexpr uint32_t kAskMessage = kNotifyMessage + 1;
struct HandoffStart
{
    const Options* options = nullptr;
    platform::WindowHandle window = nullptr;
    std::atomic<int64_t> seen{0}; // when the window procedure took the posted message
    std::atomic<bool> failed{false};
} g_handoffStart;

intptr_t HandoffStartProc(platform::WindowHandle, uint32_t message, uintptr_t, intptr_t)
{
    if (message == kAskMessage) return 1;
    if (message == kNotifyMessage) g_handoffStart.seen = bench::MonotonicNs();
    return 0;
}

uint32_t HandoffStartBody(void*)
{
    HandoffStart& h = g_handoffStart;
    const Options& o = *h.options;
    int64_t arrived = 0;
    const bool ok = platform::SendWindowMessage(h.window, kAskMessage, 0, 0) == 1 && PlainRoad(o, &arrived);
    h.failed = !ok;
    // Posted either way: it ends the main thread's wait.
    platform::PostWindowMessage(h.window, kNotifyMessage, 0, 0);
    return 0;
}

int RunRawHandoffStart(const Options& o)
{
    g_handoffStart.options = &o;
    g_handoffStart.window = platform::CreateMessageWindow(&HandoffStartProc);
    if (!g_handoffStart.window) return 1;
    const int64_t started = bench::MonotonicNs();
    const platform::ThreadHandle thread = platform::ThreadHandle::Start(&HandoffStartBody, nullptr, false);
    if (!thread) return 1;
    const int64_t limit = started + static_cast<int64_t>(o.limitSeconds) * 1000000000;
    while (g_handoffStart.seen.load() == 0 && bench::MonotonicNs() < limit)
        platform::PumpWaitingMessages(50);
    thread.Wait(platform::kWaitForever);
    platform::DestroyMessageWindow(g_handoffStart.window);
    const int64_t seen = g_handoffStart.seen.load();
    if (seen == 0 || g_handoffStart.failed.load()) return 1;
    return WriteFigures(o.out, {{"start_ns", static_cast<double>(seen - started)}}) ? 0 : 1;
}

int RunRaw(const Options& o)
{
    if (o.measure == "start") return o.reader == "handoff" ? RunRawHandoffStart(o) : RunRawStart(o);
    const platform::SocketHandle s = platform::SocketConnectLoopback(static_cast<uint16_t>(o.port));
    if (s == platform::kInvalidSocket)
    {
        std::fprintf(stderr, "bench_e2e: cannot connect to port %d\n", o.port);
        return 1;
    }
    const int rc = o.reader == "handoff"    ? RunRawHandoff(o, s)
                   : o.reader == "buffered" ? RunRawWith<bench::BufferedReader>(o, s)
                                            : RunRawWith<bench::ExactReader>(o, s);
    platform::SocketShutdown(s);
    platform::SocketClose(s);
    return rc;
}

// The baseline for a bare thread wake-up. stamp is a one-place mailbox guarded by the mutex: -1
// means empty, anything else is the time at which the main thread filled it. The waiter takes the
// time, records the difference and empties it again.
int RunWake(const Options& o)
{
    std::mutex lock;
    std::condition_variable wake;
    int64_t stamp = -1;
    bool quit = false;
    std::vector<int64_t> samples;
    samples.reserve(static_cast<size_t>(o.count));
    std::thread waiter(
        [&]
        {
            std::unique_lock<std::mutex> guard(lock);
            for (;;)
            {
                // The condition covers spurious wake-ups and also a notify sent while the waiter
                // was not yet waiting: a filled mailbox is seen without sleeping.
                wake.wait(guard, [&] { return stamp >= 0 || quit; });
                // Quitting only on an empty mailbox means that a stamp still pending when quit is
                // set is recorded first, so no sample is dropped.
                if (stamp < 0) return;
                samples.push_back(bench::MonotonicNs() - stamp);
                stamp = -1;
            }
        });
    // A fixed seed, so that repeated runs of one build use the same gaps.
    std::mt19937 random(12345);
    // Gaps run from half to one and a half times gapUs, 500 to 1500 for the default 1000, and so
    // average gapUs.
    std::uniform_int_distribution<int> spread(o.gapUs / 2, o.gapUs + o.gapUs / 2);
    for (int i = 0; i < o.count; ++i)
    {
        bench::SleepUs(spread(random));
        // A stamp the waiter has not taken yet is not overwritten.
        for (;;)
        {
            {
                std::lock_guard<std::mutex> guard(lock);
                if (stamp < 0)
                {
                    stamp = bench::MonotonicNs();
                    break;
                }
            }
            // Sleeps with the mutex released; holding it here would keep the waiter from emptying
            // the mailbox.
            bench::SleepUs(100);
        }
        wake.notify_one();
    }
    {
        // Set under the mutex: otherwise the waiter could test quit, miss the notify just before
        // going to sleep, and leave the join hanging.
        std::lock_guard<std::mutex> guard(lock);
        quit = true;
    }
    wake.notify_one();
    waiter.join();
    return WriteSamples(o.out, samples) ? 0 : 1;
}

bool Parse(int argc, char** argv, Options& o)
{
    if (argc < 2) return false;
    o.what = argv[1];
    for (int i = 2; i + 1 < argc; i += 2)
    {
        const std::string a = argv[i];
        const char* v = argv[i + 1];
        if (a == "--module")
            o.module = v;
        else if (a == "--url")
            o.url = v;
        else if (a == "--measure")
            o.measure = v;
        else if (a == "--reader")
            o.reader = v;
        else if (a == "--out")
            o.out = v;
        else if (a == "--port")
            o.port = std::atoi(v);
        else if (a == "--count")
            o.count = std::atoi(v);
        else if (a == "--gap-us")
            o.gapUs = std::atoi(v);
        else if (a == "--timeout")
            o.timeout = std::atoi(v);
        else if (a == "--idle-seconds")
            o.idleSeconds = std::atoi(v);
        else if (a == "--limit-seconds")
            o.limitSeconds = std::atoi(v);
        else if (a == "--info-port")
            o.infoPort = std::atoi(v);
        else if (a == "--keep")
            o.keep = std::max(0, std::atoi(v));
        else if (a == "--label")
            o.label = v;
        else
            return false;
    }
    if (argc % 2 != 0) return false;
    if (o.out.empty() || o.count <= 0) return false;
    if (o.what == "module") return !o.module.empty() && !o.url.empty();
    if (o.what == "raw") return o.port > 0 || (o.infoPort > 0 && o.measure == "start");
    return o.what == "wake";
}
} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!Parse(argc, argv, o))
    {
        std::fprintf(
            stderr,
            "usage: bench_e2e module --module PATH --url URL [--measure latency|rate|idle|stop|cpu|start]\n"
            "         [--keep N] [--label L] ...\n"
            "       bench_e2e raw --port P [--reader exact|buffered|handoff] [--measure "
            "latency|rate|cpu|start]\n"
            "         [--info-port P] ...\n"
            "       bench_e2e wake [--gap-us U] ...\n"
            "  common: --out FILE [--count N]\n");
        return 2;
    }
    platform::SocketsStartup();
    if (o.what == "module") return RunModule(o);
    if (o.what == "raw") return RunRaw(o);
    return RunWake(o);
}
