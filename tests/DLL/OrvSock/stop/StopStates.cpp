#include "StopStates.h"

#include <cstdio>
#include <map>
#include <memory>

#include "ExportsFixture.h"
#include "ScratchFolder.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Library.h"
#include "platform/Messages.h"
#include "platform/SilentNameServer.h"

namespace
{
std::mutex g_windowsLock;
std::map<void*, RecordingWindow*> g_windows;

// The session's connect and receive time-out.
constexpr int32_t kSessionTimeoutSeconds = 5;
// A message the server recorded this soon after the stop began may have left before it.
constexpr int64_t kInFlightMs = 50;
constexpr uint32_t kLargeReplyBytes = 16u * 1024u * 1024u;
constexpr int kManyLines = 20000;
// How long a stopped session's module may stay loaded once the host freed it.
constexpr uint32_t kModuleFreeMs = 1000;
// How long a stopped request's connection may stay open at the information service.
constexpr uint32_t kRequestCloseMs = 2000;
// The server's name in the ResolverHangs reply: in no hosts file, so it goes to the name server.
constexpr const char* kHangingHostName = "notify.orvsock-stop.test";

// The process's silent name server, set up once by the first ResolverHangs run (before that
// run's threads exist, which inherit its namespace) and kept for the process's later runs.
platform::SilentNameServer* SilentNameServerOnce(std::string* why)
{
    static std::string s_why;
    static platform::SilentNameServer* s_server = []
    {
        auto* server = new platform::SilentNameServer; // never destroyed, like the namespace
        if (server->Start(&s_why)) return server;
        delete server;
        return static_cast<platform::SilentNameServer*>(nullptr);
    }();
    if (!s_server) *why = s_why;
    return s_server;
}

bool IsStateCode(uintptr_t wParam)
{
    return (wParam >= ORVSOCK_NOTIFY_STARTED && wParam <= ORVSOCK_NOTIFY_NEED_SERVER) ||
           wParam == ORVSOCK_NOTIFY_ENDED;
}

std::string Hex(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

const char* NameOf(StopState state)
{
    for (const StopStateInfo& info : AllStopStates())
        if (info.state == state) return info.name;
    return "?";
}

bool IsInfoState(StopState state)
{
    return state == StopState::InfoNeverAnswers || state == StopState::InfoAnswersAfter5s ||
           state == StopState::InfoDrips || state == StopState::InfoLargeReply ||
           state == StopState::InfoNamesHangingServer || state == StopState::DuringPreConnect;
}

// The simulator's part of each state, before the session starts.
bool Arrange(StopState state, SimulatedService& service)
{
    SimulatorClient& sim = service.sim;
    switch (state)
    {
    case StopState::ConnectPending:
        return sim.SetConnectsHang(service.server, true);
    case StopState::ReconnectPause:
    case StopState::ReconnectPauseLastSec:
        return sim.StopListening(service.server);
    case StopState::InfoNeverAnswers:
        return sim.SetInfoHang(service.info, true);
    case StopState::InfoAnswersAfter5s:
        return sim.SetInfoDelay(service.info, 5000);
    case StopState::InfoDrips:
        return sim.SetInfoDrip(service.info, 2, 1000);
    case StopState::InfoLargeReply:
        return sim.SetInfoPadding(service.info, kLargeReplyBytes);
    case StopState::InfoNamesHangingServer:
        return sim.SetInfoDelay(service.info, 1000) && sim.SetConnectsHang(service.server, true);
    case StopState::DuringPreConnect:
        return sim.SetInfoDelay(service.info, 1000);
    case StopState::LoginBeingSent:
        return sim.SetReading(service.server, false);
    case StopState::ResolverHangs:
        return sim.SetInfoText(service.info, "ip", kHangingHostName);
    default:
        return true;
    }
}

void Configure(StopState state, OrvSockHost& host)
{
    if (state == StopState::LoginBeingBuilt)
    {
        // Every line in all three lists: the membership of each line is looked up in the others.
        for (const std::string& line : ManyLines(kManyLines, 10))
            for (int kind : {'A', 'C', 'S'})
                host.SetLine(kind, line.c_str());
    }
    else if (state == StopState::LoginBeingSent)
    {
        // The first lines are long: the login that carries them is about 8.5 MB, more than the
        // socket buffers of both sides take in on loopback, so its send is still under way when
        // the stop comes (however many of the lines the login carries: 85 fill its items).
        const std::vector<std::string> longLines = ManyLines(85, 100000);
        const std::vector<std::string> lines = ManyLines(kManyLines, 10);
        for (size_t i = 0; i < lines.size(); ++i)
            host.SetLine('A', (i < longLines.size() ? longLines[i] : lines[i]).c_str());
    }
    else
    {
        host.SetLine('A', "0212345678");
        host.SetLine('C', "0212345678");
    }
    host.SetAuthKey("stop-key");
}

size_t InfoCount(SimulatorClient& sim, int info)
{
    return sim.InfoRequests(info).size();
}

bool WaitInfoRequest(OrvSockHost& host, SimulatedService& service)
{
    return host.PumpUntil([&] { return InfoCount(service.sim, service.info) >= 1; }, kDueWaitMs);
}

bool WaitConnection(OrvSockHost& host, SimulatedService& service)
{
    SimCounts counts;
    return host.PumpUntil(
        [&] { return service.sim.Counts(service.server, &counts) && counts.connections >= 1; }, kDueWaitMs);
}

bool Fail(std::string* why, const char* text)
{
    *why = text;
    return false;
}

// Brings the started session into the state; false with why when it did not get there.
bool Reach(StopState state, OrvSockHost& host, RecordingWindow& window, SimulatedService& service,
           platform::SilentNameServer* nameServer, std::string* why)
{
    SimulatorClient& sim = service.sim;
    switch (state)
    {
    case StopState::ConnectedIdle:
        if (!host.PumpUntil([&] { return window.CountOf(ORVSOCK_NOTIFY_LOGIN) >= 1; }, kDueWaitMs) ||
            !sim.WaitCommand(service.server, kCmdAuth, 1, kDueWaitMs))
            return Fail(why, "no login and key");
        host.Pump(50);
        return true;
    case StopState::ConnectPending:
        if (!host.PumpUntil(
                [&]
                {
                    const std::vector<SimHttpRequest> requests = sim.InfoRequests(service.info);
                    return !requests.empty() && requests[0].outcome == "answered";
                },
                kDueWaitMs))
            return Fail(why, "the information service was not asked");
        host.Pump(300); // the connect waits for its 5 s time-out
        return true;
    case StopState::NeedServerUnanswered:
        // The host thread does not look at its queue: the question stays unanswered.
        platform::SleepMs(300);
        if (InfoCount(sim, service.info) != 0) return Fail(why, "a look-up without the host's answer");
        return true;
    case StopState::ReconnectPause:
    case StopState::ReconnectPauseLastSec:
    {
        // The refused connect's notification comes just before the pause begins.
        if (!host.PumpUntil([&] { return window.CountOf(ORVSOCK_NOTIFY_DISCONNECTED) >= 1; }, kDueWaitMs))
            return Fail(why, "the refused connect was not reported");
        uint32_t began = 0;
        for (const RecordingWindow::Entry& e : window.Entries())
            if (e.wParam == ORVSOCK_NOTIFY_DISCONNECTED) began = e.tick;
        const uint32_t at = state == StopState::ReconnectPause ? 300 : 4400;
        const uint32_t since = platform::TickCount() - began;
        if (since < at) host.Pump(at - since);
        return true;
    }
    case StopState::InfoNeverAnswers:
    case StopState::InfoAnswersAfter5s:
    case StopState::InfoDrips:
        if (!WaitInfoRequest(host, service)) return Fail(why, "the information service was not asked");
        host.Pump(200);
        return true;
    case StopState::InfoLargeReply:
        if (!WaitInfoRequest(host, service)) return Fail(why, "the information service was not asked");
        host.Pump(100);
        return true;
    case StopState::InfoNamesHangingServer:
    case StopState::DuringPreConnect:
        if (!WaitInfoRequest(host, service)) return Fail(why, "the information service was not asked");
        host.Pump(300); // the answer comes 1000 ms after the request
        return true;
    case StopState::LoginBeingBuilt:
        if (!WaitConnection(host, service)) return Fail(why, "no connection");
        return true;
    case StopState::LoginBeingSent:
        if (!WaitConnection(host, service)) return Fail(why, "no connection");
        host.Pump(300);
        return true;
    case StopState::ResolverHangs:
        // The session's look-up of the server's name has reached the name server.
        if (!WaitInfoRequest(host, service)) return Fail(why, "the information service was not asked");
        if (!nameServer || !host.PumpUntil([&] { return nameServer->QueryArrived(0); }, kDueWaitMs))
            return Fail(why, "no look-up of the server's name reached the name server");
        host.Pump(100);
        return true;
    }
    return Fail(why, "unknown state");
}
} // namespace

// RecordingWindow ---------------------------------------------------------------------------

RecordingWindow::RecordingWindow(OrvSockHost& host) : m_host(host)
{
    // Linux hosts take their windows from the module; on Windows the system has them.
    auto create = reinterpret_cast<OrvCreateWindowFn>(host.Library().Find("OrvCreateWindow"));
    m_window = create ? create(&Proc) : platform::CreateMessageWindow(&Proc);
    if (m_window)
    {
        std::lock_guard<std::mutex> guard(g_windowsLock);
        g_windows[m_window] = this;
    }
}

RecordingWindow::~RecordingWindow()
{
    if (!m_window) return;
    {
        std::lock_guard<std::mutex> guard(g_windowsLock);
        g_windows.erase(m_window);
    }
    auto destroy = reinterpret_cast<OrvDestroyWindowFn>(m_host.Library().Find("OrvDestroyWindow"));
    if (destroy)
        destroy(m_window);
    else
        platform::DestroyMessageWindow(m_window);
}

std::vector<RecordingWindow::Entry> RecordingWindow::Entries() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_entries;
}

std::vector<RecordingWindow::Entry> RecordingWindow::AfterStop() const
{
    std::vector<Entry> after;
    for (const Entry& e : Entries())
        if (e.afterStop) after.push_back(e);
    return after;
}

size_t RecordingWindow::CountOf(uintptr_t wParam) const
{
    size_t count = 0;
    for (const Entry& e : Entries())
        count += e.wParam == wParam;
    return count;
}

std::string RecordingWindow::Describe(const std::vector<Entry>& entries)
{
    std::string text;
    for (const Entry& e : entries)
        text += (text.empty() ? "" : " ") + Hex(e.wParam) + "(" + std::to_string(e.lParam) + ")";
    return text;
}

intptr_t RecordingWindow::Proc(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (message != OrvSockHost::kMessage) return 0;
    RecordingWindow* self = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_windowsLock);
        auto found = g_windows.find(window);
        if (found != g_windows.end()) self = found->second;
    }
    return self ? self->Handle(wParam, lParam) : 0;
}

intptr_t RecordingWindow::Handle(uintptr_t wParam, intptr_t lParam)
{
    Entry e;
    e.wParam = wParam;
    e.lParam = lParam;
    e.tick = platform::TickCount();
    e.afterStop = m_stopping.load();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_entries.push_back(e);
    }
    // A message notification's inbox entry is read and removed, as a host does.
    if (!IsStateCode(wParam) && lParam != 0)
    {
        for (int32_t i = 0, n = m_host.MsgCnt(lParam); i < n; ++i)
            m_host.Msg(lParam, i);
        m_host.MsgRemove(lParam);
    }
    intptr_t answer = needServerAnswer.load();
    if (onNotify) answer = onNotify(e);
    return wParam == ORVSOCK_NOTIFY_NEED_SERVER ? answer : 0;
}

// The states ---------------------------------------------------------------------------------

const std::vector<StopStateInfo>& AllStopStates()
{
    static const std::vector<StopStateInfo> states = {
        {StopState::ConnectedIdle, "ConnectedIdle"},
        {StopState::ConnectPending, "ConnectPending"},
        {StopState::NeedServerUnanswered, "NeedServerUnanswered"},
        {StopState::ReconnectPause, "ReconnectPause"},
        {StopState::ReconnectPauseLastSec, "ReconnectPauseLastSecond"},
        {StopState::InfoNeverAnswers, "InfoNeverAnswers"},
        {StopState::InfoAnswersAfter5s, "InfoAnswersAfter5s"},
        {StopState::InfoDrips, "InfoDrips2BytesPerSecond"},
        {StopState::InfoLargeReply, "InfoReply16MB"},
        {StopState::InfoNamesHangingServer, "InfoNamesServerWhoseConnectsHang"},
        {StopState::DuringPreConnect, "DuringPreConnect"},
        {StopState::ResolverHangs, "ResolverHangs"},
        {StopState::LoginBeingBuilt, "Login20000LinesBeingBuilt"},
        {StopState::LoginBeingSent, "Login20000LinesBeingSent"},
    };
    return states;
}

void PrintTo(const StopStateInfo& info, std::ostream* out)
{
    *out << info.name;
}

bool StopStateByName(const std::string& name, StopState* state)
{
    for (const StopStateInfo& info : AllStopStates())
        if (name == info.name)
        {
            *state = info.state;
            return true;
        }
    return false;
}

std::vector<std::string> ManyLines(int count, size_t length)
{
    std::vector<std::string> lines;
    lines.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        char text[16];
        std::snprintf(text, sizeof text, "02%08d", i);
        std::string line = text;
        while (line.size() < length)
            line += static_cast<char>('0' + line.size() % 10);
        lines.push_back(line);
    }
    return lines;
}

StopOutcome RunStop(StopState state, const StopRunOptions& options,
                    const std::function<void(const std::string&)>& progress)
{
    StopOutcome out;
    const std::string name = NameOf(state);
    platform::SilentNameServer* nameServer = nullptr;
    if (state == StopState::ResolverHangs)
    {
        if (!platform::SilentNameServer::Possible(&out.skipped)) return out;
        nameServer = SilentNameServerOnce(&out.failure);
        if (!nameServer)
        {
            out.failure = "silent name server: " + out.failure;
            return out;
        }
    }
    SimulatedService service;
    if (!service.Ready())
    {
        out.failure = "simulator: " + service.Error();
        return out;
    }
    SimulatorClient& sim = service.sim;
    std::vector<std::pair<std::string, std::string>> files;
    if (options.log) files.emplace_back("QuroLog.log", "");
    auto owned = std::make_unique<OrvSockHost>("stop-" + name + options.tag, files);
    OrvSockHost& host = *owned;
    if (!host.Loaded())
    {
        out.failure = "host: " + host.Error();
        return out;
    }
    auto windowOwned = std::make_unique<RecordingWindow>(host);
    RecordingWindow& window = *windowOwned;
    if (!window.Handle())
    {
        out.failure = "no host window";
        return out;
    }
    if (!Arrange(state, service))
    {
        out.failure = "simulator: " + service.Error();
        return out;
    }
    if (host.Init(1, options.userId, window.Handle(), OrvSockHost::kMessage) != 1)
    {
        out.failure = "OrvSockInit refused";
        return out;
    }
    Configure(state, host);
    if (host.Start(service.Url().c_str(), kSessionTimeoutSeconds) != 1)
    {
        out.failure = "OrvSockStart refused";
        return out;
    }
    if (!Reach(state, host, window, service, nameServer, &out.failure)) return out;
    out.reached = true;

    SimCounts before;
    if (!sim.Counts(service.server, &before))
    {
        out.failure = "counts: " + service.Error();
        return out;
    }
    const size_t infoBefore = InfoCount(sim, service.info);
    if (progress) progress("stopping from " + name);
    window.MarkStop();
    const int64_t stopWallMs = platform::WallClockMs();
    const int64_t startNs = options.clockNs ? options.clockNs() : 0;
    const uint32_t start = platform::TickCount();
    host.Stop();
    out.stopMs = platform::TickCount() - start;
    out.stopNs = options.clockNs ? options.clockNs() - startNs : int64_t{out.stopMs} * 1000000;
    if (progress) progress("OrvSockStop from " + name + " took " + std::to_string(out.stopMs) + " ms");
    if (!options.checks) return out;

    // What came after the stop began. Late posts and late traffic get a moment to show.
    uint32_t observeMs = options.observeMs;
    if (state == StopState::ReconnectPause || state == StopState::ReconnectPauseLastSec)
    {
        // A session still in its pause would connect once it ends: the server listens again.
        sim.ResumeListening(service.server);
        observeMs = 1500;
    }
    if (state == StopState::InfoNamesHangingServer || state == StopState::DuringPreConnect)
        observeMs = 1200; // past the moment the reply would have come
    if (state == StopState::LoginBeingSent)
    {
        // What the client had put into the buffers before the stop may arrive; the rest, the
        // key and pings must not. A stopped session has closed its connection.
        sim.SetReading(service.server, true);
        if (!sim.WaitDisconnects(service.server, 1, kDueWaitMs))
            out.problems.push_back("the connection was still open " + std::to_string(kDueWaitMs) +
                                   " ms after the stop");
    }
    host.Pump(observeMs);

    std::vector<RecordingWindow::Entry> late = window.AfterStop();
    if (state == StopState::NeedServerUnanswered)
    {
        // The question asked before the stop may still reach the handler: its answer must not
        // count (the service is never asked).
        for (auto it = late.begin(); it != late.end(); ++it)
            if (it->wParam == ORVSOCK_NOTIFY_NEED_SERVER)
            {
                late.erase(it);
                break;
            }
    }
    if (!late.empty())
        out.problems.push_back("notified the host after the stop began: " + RecordingWindow::Describe(late));

    bool ok = false;
    const std::vector<SimReceived> messages =
        sim.Received(service.server, state == StopState::LoginBeingSent ? 0 : before.messages, &ok);
    if (!ok) out.problems.push_back("received: " + service.Error());
    for (const SimReceived& m : messages)
    {
        const bool login = (m.command & 0xFFFFFF) == (kCmdLogin & 0xFFFFFF);
        if (state == StopState::LoginBeingSent)
        {
            if (!login || m.error.empty())
                out.problems.push_back("the server received " + Hex(m.command) + (login ? " whole" : "") +
                                       " (" + std::to_string(m.raw.size()) + " bytes, " +
                                       std::to_string(m.itemCount) + " items" +
                                       ") after the stop began: more than the buffers held");
        }
        else if (m.timeMs > stopWallMs + kInFlightMs)
            out.problems.push_back("the server received " + Hex(m.command) + " " +
                                   std::to_string(m.timeMs - stopWallMs) + " ms after the stop began");
    }
    SimCounts after;
    if (sim.Counts(service.server, &after) && after.connections > before.connections)
        out.problems.push_back(std::to_string(after.connections - before.connections) +
                               " connection(s) to the server after the stop began");
    std::vector<SimHttpRequest> requests = sim.InfoRequests(service.info);
    if (requests.size() > infoBefore)
        out.problems.push_back(std::to_string(requests.size() - infoBefore) +
                               " request(s) to the information service after the stop began");
    // A request that the stop ended has its connection closed by the client; one that is only
    // abandoned stays open (and its thread with it).
    if (IsInfoState(state) && !requests.empty() && requests[0].outcome.empty())
    {
        const uint32_t since = platform::TickCount();
        while (requests[0].outcome.empty() && platform::TickCount() - since < kRequestCloseMs)
        {
            platform::SleepMs(20);
            requests = sim.InfoRequests(service.info);
        }
        if (requests.empty() || requests[0].outcome.empty())
            out.problems.push_back("the information request was still open " +
                                   std::to_string(observeMs + kRequestCloseMs) + " ms after the stop");
    }

    // The per-user claim is free again: the same user starts anew (and is refused its look-up).
    window.needServerAnswer = 0;
    if (host.Init(1, options.userId, window.Handle(), OrvSockHost::kMessage) != 1 ||
        host.Start("http://127.0.0.1:1/x", kSessionTimeoutSeconds) != 1)
        out.problems.push_back("the user could not start again after the stop");
    host.Stop();

    // Nothing of the session runs on once the stop has returned: with the host's reference
    // gone the module unloads, and its file can be deleted (Windows keeps the file of a loaded
    // module; on Linux the check cannot fail). The host is kept: its destructor would call the
    // unloaded module.
    windowOwned.reset();
    const std::string module = host.File(platform::LibraryFileName("OrvSock"));
    host.Library().Unload();
    static auto* s_unloaded = new std::vector<OrvSockHost*>(); // never destroyed, like its hosts
    s_unloaded->push_back(owned.release());
    const uint32_t since = platform::TickCount();
    bool removed = platform::RemoveFile(module.c_str());
    while (!removed && platform::TickCount() - since < kModuleFreeMs)
    {
        platform::SleepMs(20);
        removed = platform::RemoveFile(module.c_str());
    }
    if (!removed)
        out.problems.push_back(
            "the module was still loaded " + std::to_string(kModuleFreeMs) +
            " ms after OrvSockStop returned and the host freed it: a thread of it runs on");
    RemoveTree(host.Folder()); // what is still loaded stays; the rest goes
    return out;
}
