// Stop time per state: each sample brings a fresh host and session into the state against the
// simulator and times OrvSockStop on the host's thread. Printed as p50 and max per state, with
// the stop of a plain thread measured in the same run as the reference.
//   bench_stop [--label L] [--samples N] [--states Name,Name,...]
// The simulator runs beside it (ORVSIM_PORT_FILE, as for the tests).

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "BenchPlatform.h"
#include "BenchReport.h"
#include "ExportsFixture.h"
#include "SimulatorClient.h"
#include "StopStates.h"
#include "platform/Clock.h"
#include "platform/Socket.h"

namespace
{
constexpr int64_t kIdBase = 570'000'000'000;
constexpr double kNsPerMs = 1e6;

int64_t Now()
{
    return bench::MonotonicNs();
}

struct Figures
{
    double p50 = 0;
    double max = 0;
};

Figures Summarize(std::vector<int64_t> ns)
{
    Figures f;
    if (ns.empty()) return f;
    std::sort(ns.begin(), ns.end());
    f.p50 = static_cast<double>(ns[(ns.size() - 1) / 2]);
    f.max = static_cast<double>(ns.back());
    return f;
}

// The reference: a thread blocked in a receive on a loopback connection, ended by a shutdown
// of its socket and joined; what any stop costs at least. In ns, by the same clock.
std::vector<int64_t> PlainThreadStops(int samples)
{
    std::vector<int64_t> ns;
    SimulatorClient sim;
    uint16_t port = 0;
    const int server = sim.Ready() ? sim.OpenServer(&port) : -1;
    if (server < 0) return ns;
    for (int i = 0; i < samples; ++i)
    {
        const platform::SocketHandle s = platform::SocketConnectLoopback(port);
        if (s == platform::kInvalidSocket) break;
        sim.WaitConnections(server, i + 1, 5000);
        std::thread reader(
            [s]
            {
                char byte;
                platform::SocketRecv(s, &byte, 1);
            });
        platform::SleepMs(20);
        const int64_t start = Now();
        platform::SocketShutdown(s);
        reader.join();
        ns.push_back(Now() - start);
        platform::SocketClose(s);
    }
    return ns;
}

std::vector<std::string> Split(const std::string& text)
{
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= text.size())
    {
        const size_t comma = std::min(text.find(',', at), text.size());
        if (comma > at) parts.push_back(text.substr(at, comma - at));
        at = comma + 1;
    }
    return parts;
}
} // namespace

int main(int argc, char** argv)
{
    int samples = 20;
    std::string label; // put before each measure's name, such as "Wine"
    std::vector<StopState> states;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--label" && i + 1 < argc)
            label = std::string(argv[++i]) + ": ";
        else if (arg == "--samples" && i + 1 < argc)
            samples = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--states" && i + 1 < argc)
        {
            for (const std::string& name : Split(argv[++i]))
            {
                StopState state;
                if (!StopStateByName(name, &state))
                {
                    std::fprintf(stderr, "bench_stop: no state %s\n", name.c_str());
                    return 2;
                }
                states.push_back(state);
            }
        }
        else
        {
            std::fprintf(stderr,
                         "usage: bench_stop [--label L] [--samples N] [--states Name,Name,...]\nstates:");
            for (const StopStateInfo& info : AllStopStates())
                std::fprintf(stderr, " %s", info.name);
            std::fprintf(stderr, "\n");
            return 2;
        }
    }
    if (states.empty())
        for (const StopStateInfo& info : AllStopStates())
            states.push_back(info.state);

    const Figures plain = Summarize(PlainThreadStops(samples));
    std::printf("stop time over %d samples per state (bound 200 ms); reference: a plain thread's stop, "
                "p50 %.3f ms, max %.3f ms\n",
                samples, plain.p50 / kNsPerMs, plain.max / kNsPerMs);
    int failed = 0, n = 0;
    bool over = false;
    for (StopState state : states)
    {
        const char* name = "?";
        for (const StopStateInfo& info : AllStopStates())
            if (info.state == state) name = info.name;
        std::vector<int64_t> ns;
        for (int i = 0; i < samples; ++i)
        {
            StopRunOptions options;
            options.userId = UniqueUserId(kIdBase, ++n);
            options.checks = false;
            options.clockNs = &Now;
            options.tag = "-" + std::to_string(n);
            const StopOutcome out = RunStop(state, options);
            if (!out.skipped.empty())
            {
                std::fprintf(stderr, "bench_stop: %s skipped: %s\n", name, out.skipped.c_str());
                break;
            }
            if (!out.reached)
            {
                std::fprintf(stderr, "bench_stop: %s not reached: %s\n", name, out.failure.c_str());
                ++failed;
                continue;
            }
            ns.push_back(out.stopNs);
        }
        if (ns.empty()) continue;
        const Figures f = Summarize(ns);
        over = over || f.max > 200 * kNsPerMs;
        bench::Report({label + "stop from " + name + ", p50", f.p50, plain.p50, "plain thread stop, p50",
                       "ns", bench::Better::Lower, 0});
        bench::Report({label + "stop from " + name + ", max", f.max, plain.max, "plain thread stop, max",
                       "ns", bench::Better::Lower, 0});
    }
    if (over) std::printf("some stops took more than 200 ms\n");
    return failed == 0 ? 0 : 1;
}
