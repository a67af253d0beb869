#pragma once
// CPollClient: a worker thread that keeps one TCP connection to a server alive. It connects,
// waits for messages with a bounded wait, hands each one to OnReceive, pings when the ping time
// has come, drops the connection on fatal or repeated errors and reconnects after a pause, until
// it is stopped. What is said on the connection and where the server address comes from are
// left to the virtual hooks, which a derived class overrides.
//
// Stopping from another thread: Stop sets m_bStop and interrupts the socket, which ends a wait
// in select or recv at once; the poll thread then closes the socket itself in its end sequence.
// Only the poll thread ever closes the handle, so it never waits on a handle that was closed
// (and perhaps handed out again) underneath it.

#include "socket/QuroSocket.h"
#include "socket/poll/PollMessage.h"
#include "thread/EThread.h"
#include "util/AceStr.h"

#include <atomic>
#include <cstdint>
#include <memory>

class CPollClient : public CEThread
{
public:
    static constexpr int kMaxErrors = 5;         // failed receives in a row before a disconnect
    static constexpr int kMaxQuietSeconds = 300; // waiting without a message before receives fail
    static constexpr int64_t kReconnectPauseMs = 5000;

    CPollClient();
    ~CPollClient() override;

    // From any thread: asks the body to end. Returns the result of OnDisConnect.
    int Stop() override;
    int Process() override;

    virtual int SendPing();
    virtual int OnStart();
    virtual int OnPreConnect();
    virtual int OnConnect();
    virtual int OnConnectFail();
    virtual int OnDisConnect();
    virtual int OnReceive(CPollMessage* message);
    virtual void OnExit();

    std::atomic<int32_t> m_bStop{0};
    CQuroSocket m_Socket;
    int32_t m_nWaitCount = 0;
    int64_t m_tPingTime = 0;
    int32_t m_nPingInterval = 120;
    std::unique_ptr<CPollMessage> m_pMessage;
    std::atomic<int32_t> m_bConnected{0};
    int64_t m_nUserId = 0;
    int32_t m_nUserCode = 0;
    int32_t m_nClientId = 1;
    CAceStr m_strServer;
    std::atomic<int32_t> m_nPort{0}; // also read by the host (the port export)
    int32_t m_nTimeout = 10;
    int32_t m_nConnectFailCnt = 0;
    int64_t m_nConnectedAtMs = 0; // NowMs of the last connection made

private:
    // One turn of the main loop: a connection attempt, or one receive step and what its
    // failure calls for; nErrorCnt counts the failed receives in a row.
    void Step(int& nErrorCnt);
    int Connect();
    int Receive();
    // m_bConnected 0, the socket closed, OnDisConnect.
    void Disconnect();
    // The ping step: the next ping time, then SendPing.
    int Ping(int64_t nowSeconds);
};

// The pause between connection attempts: until 5 seconds after start (NowMs milliseconds),
// ending early when bStop becomes 1; keeps the calling thread's message queue drained. Returns 1.
int WaitReconnect(const std::atomic<int32_t>& bStop, int64_t start);
