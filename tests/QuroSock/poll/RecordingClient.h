#pragma once
// A poll client for tests that records its hooks, and a scope that runs the transport's clock
// fast; shared by the loopback-peer tests and the simulator tests.

#include "LoopbackPeer.h"
#include "socket/NowMs.h"
#include "socket/poll/PollClient.h"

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

// One hook call as the test client saw it, with the transport clock's time.
struct HookCall
{
    std::string name;
    int64_t atMs;
    uint32_t command; // OnReceive: the message's command
    int items;        // OnReceive: the items that arrived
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

    int SendPing() override { return Record("SendPing", m_nSendPing); }
    int OnStart() override { return Record("OnStart", m_nOnStart); }
    int OnPreConnect() override { return Record("OnPreConnect", 1); }
    int OnConnect() override { return Record("OnConnect", m_nOnConnect); }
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
    bool WaitFor(const std::string& name, int n, uint32_t timeoutMs = 5000) const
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
        m_calls.push_back({name, NowMs(), 0, 0});
        return result;
    }

    mutable std::mutex m_lock;
    std::vector<HookCall> m_calls;
};
