#include "ExportsFixture.h"

#include "platform/Process.h"

namespace
{
// The round trip's command: a code no test sends otherwise.
constexpr uint32_t kBarrierCommand = 0x7E5001;
} // namespace

// With base 530000000000, process 1234567 and n = 3 the id is 530234567003. n must stay below
// 1000, or it runs into the range of the next process number.
int64_t UniqueUserId(int64_t base, int n)
{
    return base + static_cast<int64_t>(platform::ProcessId() % 1000000) * 1000 + n;
}

SimulatedService::SimulatedService()
{
    // Each early return leaves m_ready false, and the simulator's error says which step failed.
    if (!sim.Ready()) return;
    server = sim.OpenServer(&serverPort);
    if (server < 0) return;
    info = sim.OpenInfo(server, &infoPort);
    m_ready = info >= 0;
}

std::string SimulatedService::Url() const
{
    return "http://127.0.0.1:" + std::to_string(infoPort) + "/conninfo";
}

SessionRun RunSession(SimulatedService& service, OrvSockHost& host, int32_t userCode, int64_t userId,
                      const std::function<void()>& configure)
{
    SessionRun run;
    SimCounts before;
    if (!service.sim.Counts(service.server, &before))
    {
        run.failure = "counts: " + service.Error();
        return run;
    }
    host.ClearNotifications();
    if (host.Init(userCode, userId, host.Window(), OrvSockHost::kMessage) != 1)
    {
        run.failure = "OrvSockInit refused";
        return run;
    }
    if (configure) configure();
    if (host.Start(service.Url().c_str(), 5) != 1)
    {
        run.failure = "OrvSockStart refused";
        return run;
    }
    const bool loggedIn =
        host.PumpUntil([&] { return host.CountOf(ORVSOCK_NOTIFY_LOGIN) == 1; }, kDueWaitMs) &&
        service.sim.WaitConnections(service.server, before.connections + 1, kDueWaitMs);
    if (!loggedIn)
        run.failure = "no login";
    else
    {
        // The session handles this message only after its login and key went out.
        SimMessage barrier;
        barrier.command = kBarrierCommand;
        barrier.items = {SimText("barrier")};
        if (!service.sim.Send(service.server, barrier))
            run.failure = "barrier: " + service.Error();
        else if (!host.PumpUntil([&] { return host.CountOf(kBarrierCommand) == 1; }, kDueWaitMs))
            run.failure = "the barrier did not arrive";
    }
    host.Stop();
    if (!service.sim.WaitDisconnects(service.server, before.disconnects + 1, kDueWaitMs) &&
        run.failure.empty())
        run.failure = "the server did not see the close";
    run.messages = service.sim.Received(service.server, before.messages);
    for (uintptr_t code : host.Codes())
        if (code != kBarrierCommand) run.codes.push_back(code);
    run.ok = run.failure.empty();
    return run;
}

std::vector<uintptr_t> Posted(const std::vector<uintptr_t>& codes)
{
    std::vector<uintptr_t> posted;
    for (uintptr_t code : codes)
        if (code != ORVSOCK_NOTIFY_NEED_SERVER) posted.push_back(code);
    return posted;
}

std::vector<std::string> Texts(const std::vector<SimReceived>& messages, size_t index)
{
    std::vector<std::string> texts;
    if (index >= messages.size()) return texts;
    // "abc" with its NUL becomes "abc". An item without one gets a visible mark, so a comparison
    // with the plain text fails.
    for (const std::string& item : messages[index].items)
        texts.push_back(item.size() && item.back() == '\0' ? item.substr(0, item.size() - 1)
                                                           : item + "<no NUL>");
    return texts;
}
