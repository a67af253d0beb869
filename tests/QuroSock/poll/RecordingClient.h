#pragma once
// A poll client for tests that records its hooks, and a scope that runs the transport's clock
// fast; shared by the loopback-peer tests and the simulator tests.

#include "LoopbackPeer.h"
#include "socket/NowMs.h"
#include "socket/poll/PollClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

// Runs the transport's clock fast for one test: one "second" lasts nRealMs real milliseconds.
class ScopedTimeScale
{
public:
    explicit ScopedTimeScale(int nRealMs) { SetTimeScale(nRealMs); }
    ~ScopedTimeScale() { SetTimeScale(1000); }
};

// The slowest scale that goes on from the fast clock's reading (real time, 1000, returns to the
// wall clock): for a step that is timed in real time after the test ran fast up to it.
constexpr int kNearlyRealTime = 999;

// One hook call as the test client saw it, with the transport clock's time.
struct HookCall
{
    std::string name;
    int64_t atMs;
    uint32_t command = 0; // OnReceive: the message's command
    int items = 0;        // OnReceive: the items that arrived
    int waits = 0;        // OnConnect, SendPing: the receive waits that timed out since the
                          // connection or the last message (m_nWaitCount)
    int64_t pingTime = 0; // OnConnect, SendPing: when the next ping is due, in transport seconds
};

// A poll client that records its hooks and answers them as the test says.
class RecordingClient : public CPollClient
{
public:
    RecordingClient(const char* server, int port, int timeout)
    {
        m_strServer = server;
        m_nPort = port;
        m_nTimeout = timeout;
    }
    // A test that failed half-way still ends the thread before the object goes.
    ~RecordingClient() override
    {
        if (IsCreated()) End();
    }

    // Called on the poll thread only, which owns the wait count and the ping time.
    int SendPing() override { return RecordState("SendPing", m_nSendPing); }
    int OnStart() override { return Record("OnStart", m_nOnStart); }
    int OnPreConnect() override { return Record("OnPreConnect", 1); }
    int OnConnect() override { return RecordState("OnConnect", m_nOnConnect); }
    int OnConnectFail() override { return Record("OnConnectFail", m_nOnConnectFail); }
    int OnDisConnect() override { return Record("OnDisConnect", 1); }
    int OnReceive(CPollMessage* message) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_calls.push_back({"OnReceive", NowMs(), message->m_pHead ? message->m_pHead->nCommand : 0u,
                           message->m_pBody ? message->m_pBody->GetCount() : -1});
        return 1;
    }
    void OnExit() override { Record("OnExit", 0); }

    std::vector<HookCall> Calls() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_calls;
    }
    std::vector<HookCall> CallsOf(const std::string& name) const
    {
        std::vector<HookCall> found;
        for (const HookCall& call : Calls())
            if (call.name == name) found.push_back(call);
        return found;
    }
    int Count(const std::string& name) const { return static_cast<int>(CallsOf(name).size()); }
    bool WaitFor(const std::string& name, int n, uint32_t timeoutMs = kDueWaitMs) const
    {
        return WaitUntil([&] { return Count(name) >= n; }, timeoutMs);
    }

    // Stop, Join, Close: the owner's stop sequence.
    void End()
    {
        Stop();
        Join();
        Close();
    }

    std::atomic<int> m_nOnStart{1};
    std::atomic<int> m_nOnConnect{1};
    std::atomic<int> m_nOnConnectFail{0};
    std::atomic<int> m_nSendPing{1};

private:
    int Record(const char* name, int result)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_calls.push_back({name, NowMs()});
        return result;
    }
    int RecordState(const char* name, int result)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_calls.push_back({name, NowMs(), 0, 0, m_nWaitCount, m_tPingTime});
        return result;
    }

    mutable std::mutex m_lock;
    std::vector<HookCall> m_calls;
};

// Checks a client's pings against what the client itself computed and read on the transport
// clock, so that no bound moves when a loaded machine makes the waits longer: no ping before its
// time (set at the connection, then at each ping, one interval after the clock's reading there),
// and each at the latest at the first receive step after its time, that is after no more
// timed-out receive waits than the interval holds (one more for a platform wait that ends a
// little early). OnPreConnect comes before the connection's clock reading.
inline void ExpectPingsOnTime(const RecordingClient& client, int interval, int timeout)
{
    const int maxWaits = (interval + timeout - 1) / timeout + 1;
    int64_t due = 0;
    int64_t askedAtMs = 0;
    int waitsBefore = 0;
    int pings = 0;
    for (const HookCall& call : client.Calls())
    {
        if (call.name == "OnPreConnect") askedAtMs = call.atMs;
        if (call.name == "OnConnect")
        {
            EXPECT_GE(call.pingTime, askedAtMs / 1000 + interval) << "ping time of the connection";
            EXPECT_LE(call.pingTime, call.atMs / 1000 + interval) << "ping time of the connection";
            due = call.pingTime;
            waitsBefore = 0;
        }
        if (call.name == "OnReceive") waitsBefore = 0; // a message resets the count
        if (call.name != "SendPing") continue;
        ++pings;
        EXPECT_GE(call.atMs, due * 1000) << "ping " << pings << " came before its time";
        EXPECT_LE(call.waits - waitsBefore, maxWaits) << "ping " << pings << " came late";
        EXPECT_GE(call.pingTime, due + interval) << "ping " << pings;
        EXPECT_LE(call.pingTime, call.atMs / 1000 + interval) << "ping " << pings;
        due = call.pingTime;
        waitsBefore = call.waits;
    }
}
