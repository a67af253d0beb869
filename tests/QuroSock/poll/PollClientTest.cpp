#include "socket/poll/PollClient.h"

#include "LogCapture.h"
#include "LoopbackPeer.h"
#include "RecordingClient.h"
#include "TestTimes.h"
#include "WireText.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "platform/Process.h"
#include "socket/NowMs.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
class PollClientTest : public testing::Test
{
protected:
    // The join timing is static state of CEThread, shared by every thread in the process, so it is
    // changed once for the suite and set again afterwards for the suites that follow.
    static void SetUpTestSuite() { CEThread::SetJoinTiming(10, 1); }
    static void TearDownTestSuite() { CEThread::SetJoinTiming(100, 10); }
};

// Counts lines, not occurrences: a line holding the fragment twice adds one. A fragment is enough
// because the log lines begin with a bracketed prefix that the tests do not fix.
int CountLines(const LogCapture& cap, const std::string& fragment)
{
    int n = 0;
    for (const CapturedLine& line : cap.Lines())
        if (line.message.find(fragment) != std::string::npos) ++n;
    return n;
}

TEST_F(PollClientTest, NewClientHasTheDocumentedDefaults)
{
    // The client is not started, so no poll thread can change the fields while they are read.
    RecordingClient client("", 0, 10);
    EXPECT_EQ(0, client.m_bStop.load());
    EXPECT_EQ(0, client.m_bConnected.load());
    EXPECT_EQ(120, client.m_nPingInterval);
    EXPECT_EQ(1, client.m_nClientId);
    EXPECT_EQ(0, client.m_nConnectFailCnt);
    EXPECT_EQ(0, client.m_nWaitCount);
    EXPECT_NE(nullptr, client.m_pMessage);
    EXPECT_FALSE(client.m_Socket.IsOpen());
    EXPECT_STREQ("CQuroPollThread", client.Name().Data());
}

TEST_F(PollClientTest, ConnectsReadsAndEndsWithTheCloseSequence)
{
    LoopbackPeer peer;
    LogCapture cap;
    RecordingClient client("127.0.0.1", peer.Port(), 2);
    client.m_nClientId = 3;
    ASSERT_EQ(1, client.Start());
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(client.WaitFor("OnConnect", 1));
    EXPECT_EQ(1, client.m_bConnected.load());
    EXPECT_EQ(3, client.m_Socket.m_nId);
    EXPECT_EQ(2, client.m_Socket.m_nTimeout);
    EXPECT_TRUE(cap.Contains("] 접속완료 : CLIENT_ID=3: IP:127.0.0.1, PORT:" + std::to_string(peer.Port())));

    // Whole, then two in one segment, then one byte at a time.
    ASSERT_TRUE(peer.Send(WireMessage(0x13000011, "one")));
    ASSERT_TRUE(peer.Send(WireMessage(0x13000012, "two", "2") + WireMessage(0x13000013)));
    const std::string slow = WireMessage(0x13000014, "byte by byte");
    ASSERT_TRUE(peer.SendInPieces(slow, std::vector<size_t>(slow.size(), 1), 0));
    ASSERT_TRUE(client.WaitFor("OnReceive", 4));
    const std::vector<HookCall> received = client.CallsOf("OnReceive");
    ASSERT_EQ(4u, received.size());
    EXPECT_EQ(0x13000011u, received[0].command);
    EXPECT_EQ(1, received[0].items);
    EXPECT_EQ(0x13000012u, received[1].command);
    EXPECT_EQ(2, received[1].items);
    EXPECT_EQ(0x13000013u, received[2].command);
    EXPECT_EQ(0, received[2].items);
    EXPECT_EQ(0x13000014u, received[3].command);

    client.End();
    // Between messages the reader holds nothing.
    EXPECT_EQ(nullptr, client.m_pMessage->m_pHead);
    EXPECT_TRUE(peer.WaitClosedByClient(kDueWaitMs));
    EXPECT_FALSE(client.m_Socket.IsOpen());
    EXPECT_EQ(0, client.m_bConnected.load());
    // Stop calls OnDisConnect on this thread while the poll thread runs its end sequence
    // (OnDisConnect, then OnExit): the two may interleave, but the three calls come last and
    // OnExit follows the end sequence's own OnDisConnect.
    const std::vector<HookCall> calls = client.Calls();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ("OnStart", calls.front().name);
    const std::vector<std::string> last = {calls[calls.size() - 3].name, calls[calls.size() - 2].name,
                                           calls.back().name};
    EXPECT_EQ(2, std::count(last.begin(), last.end(), "OnDisConnect"));
    EXPECT_EQ(1, std::count(last.begin(), last.end(), "OnExit"));
    EXPECT_NE("OnExit", last[0]);
    EXPECT_EQ(2, client.Count("OnDisConnect"));
    EXPECT_TRUE(cap.Has("[FFFFFFFF] CLOSE  3: 127.0.0.1, " + std::to_string(peer.Port())));
}

TEST_F(PollClientTest, PingsFromTheTimeoutBranchOnTime)
{
    ScopedTimeScale scale(2); // 10-second receive waits last 20 ms
    LoopbackPeer peer;
    RecordingClient client("127.0.0.1", peer.Port(), 10);
    client.m_nPingInterval = 120;
    ASSERT_EQ(1, client.Start());
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(client.WaitFor("OnConnect", 1));
    ASSERT_TRUE(client.WaitFor("SendPing", 2, kDueWaitMs));
    client.End();

    // Due 120 s after the connection; noticed at the end of the 10-second wait that passes it.
    ASSERT_GE(client.Count("SendPing"), 2);
    ExpectPingsOnTime(client, 120, 10);
}

TEST_F(PollClientTest, PingIsSentAfterAMessageOnceItsTimeHasPassed)
{
    ScopedTimeScale scale(100);
    LoopbackPeer peer;
    RecordingClient client("127.0.0.1", peer.Port(), 60);
    client.m_nPingInterval = 2;
    ASSERT_EQ(1, client.Start());
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(client.WaitFor("OnConnect", 1));
    // A message 3 "seconds" after the connection (300 ms) ends the 60-second wait, which would
    // last 6 real seconds: its ping time has passed.
    platform::SleepMs(RealWaitMs(3000));
    ASSERT_TRUE(peer.Send(WireMessage(0x13000011, "late")));
    ASSERT_TRUE(client.WaitFor("SendPing", 1));
    client.End();
    const std::vector<HookCall> calls = client.Calls();
    size_t receive = 0, ping = 0;
    for (size_t i = 0; i < calls.size(); ++i)
    {
        if (calls[i].name == "OnReceive" && !receive) receive = i;
        if (calls[i].name == "SendPing" && !ping) ping = i;
    }
    ASSERT_NE(0u, receive);
    EXPECT_EQ(receive + 1, ping);
}

TEST_F(PollClientTest, SilentServerGivesWaitPingLinesThenDisconnectsAndPauses)
{
    ScopedTimeScale scale(2);
    LoopbackPeer peer;
    LogCapture cap;
    RecordingClient client("127.0.0.1", peer.Port(), 10);
    client.m_nPingInterval = 100000;
    ASSERT_EQ(1, client.Start());
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(client.WaitFor("OnDisConnect", 1, kDueWaitMs));
    const int64_t dropped = client.CallsOf("OnDisConnect")[0].atMs;
    // The 31st to 36th time-outs are failed receives; the sixth of them disconnects.
    std::vector<std::string> waits;
    for (const CapturedLine& line : cap.Lines())
        if (line.message.find("WAIT PING") != std::string::npos) waits.push_back(line.message);
    ASSERT_EQ(6u, waits.size());
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ("WAIT PING " + std::to_string(310 + 10 * i) + " > 300", waits[i].substr(11)) << waits[i];
    EXPECT_EQ(1, CountLines(cap, "] DISCONNECT nErrorCnt>5"));
    EXPECT_TRUE(peer.WaitClosedByClient(kDueWaitMs));

    // The next attempt comes after the 5-second pause.
    ASSERT_TRUE(peer.Accept(kDueWaitMs));
    ASSERT_TRUE(client.WaitFor("OnConnect", 2));
    EXPECT_GE(client.CallsOf("OnPreConnect")[1].atMs - dropped, 5000 - 10);
    client.End();
}

TEST_F(PollClientTest, ResetReconnectsAtOnceAndAFailedRetryPauses)
{
    if (!LoopbackPeer::ResetIsReported())
        GTEST_SKIP() << "this platform reports a reset connection as an orderly close";
    ScopedTimeScale scale(100); // the 5-second pause lasts 500 ms
    LoopbackPeer peer;
    LogCapture cap;
    RecordingClient client("127.0.0.1", peer.Port(), 10);
    ASSERT_EQ(1, client.Start());
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(client.WaitFor("OnConnect", 1));
    // Only a connection that lived as long as the pause reconnects at once. It ages on the fast
    // clock; the reset is then timed in real time, against a pause of five real seconds, so
    // that a loaded machine's delays stay far below the pause.
    platform::SleepMs(RealWaitMs(CPollClient::kReconnectPauseMs) + 50);
    SetTimeScale(kNearlyRealTime);
    ASSERT_TRUE(peer.Send(WireMessage(0x13000011, "x").substr(0, 30)));
    peer.StopListening(); // the reconnection will be refused
    peer.Reset();
    ASSERT_TRUE(client.WaitFor("OnPreConnect", 2));
    SetTimeScale(100); // the failed retry's pause on the fast clock again

    ASSERT_TRUE(client.WaitFor("OnPreConnect", 3));
    client.End();
    EXPECT_EQ(1, CountLines(cap, "] DISCONNECT BSEC_ECONNRESET"));
    const std::vector<HookCall> disconnects = client.CallsOf("OnDisConnect");
    const std::vector<HookCall> attempts = client.CallsOf("OnPreConnect");
    ASSERT_GE(disconnects.size(), 2u);
    // At once after the reset; after the pause once that attempt has failed.
    EXPECT_LT(attempts[1].atMs - disconnects[0].atMs, CPollClient::kReconnectPauseMs);
    EXPECT_GE(attempts[2].atMs - attempts[1].atMs, CPollClient::kReconnectPauseMs);
    EXPECT_EQ(0, CountLines(cap, "nErrorCnt>5"));
    EXPECT_GE(client.m_nConnectFailCnt, 1);
}

TEST_F(PollClientTest, AServerThatResetsEveryConnectionGetsOneConnectPerPause)
{
    if (!LoopbackPeer::ResetIsReported())
        GTEST_SKIP() << "this platform reports a reset connection as an orderly close";
    ScopedTimeScale scale(100);
    LoopbackPeer peer(16);
    RecordingClient client("127.0.0.1", peer.Port(), 10);
    ASSERT_EQ(1, client.Start());
    for (int i = 1; i <= 3; ++i)
    {
        ASSERT_TRUE(peer.Accept()) << i;
        // Waits for the hook before resetting, so that the client has taken the connection as
        // established and the reset ends a live one rather than a connect still in progress.
        ASSERT_TRUE(client.WaitFor("OnConnect", i)) << i;
        peer.Reset();
    }
    ASSERT_TRUE(client.WaitFor("OnDisConnect", 3));
    client.End();
    const std::vector<HookCall> connects = client.CallsOf("OnConnect");
    ASSERT_GE(connects.size(), 3u);
    // Each connection is reset soon after it opens, well short of the pause, so none earns the
    // immediate reconnect. Without that age rule the client would reconnect in a tight loop.
    for (size_t i = 1; i < connects.size(); ++i)
        EXPECT_GE(connects[i].atMs - connects[i - 1].atMs, CPollClient::kReconnectPauseMs) << i;
}

TEST_F(PollClientTest, PeerCloseFailsSixReceivesThenPauses)
{
    ScopedTimeScale scale(50);
    LoopbackPeer peer;
    LogCapture cap;
    RecordingClient client("127.0.0.1", peer.Port(), 10);
    ASSERT_EQ(1, client.Start());
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(client.WaitFor("OnConnect", 1));
    peer.Close();
    ASSERT_TRUE(client.WaitFor("OnDisConnect", 1));
    const int64_t dropped = client.CallsOf("OnDisConnect")[0].atMs;
    EXPECT_EQ(6, CountLines(cap, "] READ FAIL:[1] IP:127.0.0.1, PORT: " + std::to_string(peer.Port())));
    EXPECT_EQ(1, CountLines(cap, "] DISCONNECT nErrorCnt>5"));

    ASSERT_TRUE(peer.Accept(kDueWaitMs));
    ASSERT_TRUE(client.WaitFor("OnConnect", 2));
    EXPECT_GE(client.CallsOf("OnPreConnect")[1].atMs - dropped, 5000 - 50);

    // nErrorCnt stayed at 5: one failed receive on the new connection drops it again.
    cap.Clear();
    peer.Close();
    ASSERT_TRUE(client.WaitFor("OnDisConnect", 2));
    EXPECT_EQ(1, CountLines(cap, "] READ FAIL:"));
    EXPECT_EQ(1, CountLines(cap, "] DISCONNECT nErrorCnt>5"));
    client.End();
}

TEST_F(PollClientTest, ServerTextIsLoggedOnOneLine)
{
    // Whether the socket connects to what comes before the blank or refuses the text, every line
    // that shows it shows it escaped.
    LoopbackPeer peer;
    LogCapture cap;
    const std::string server = "127.0.0.1\r\nFAKE LINE\x01";
    RecordingClient client(server.c_str(), peer.Port(), 1);
    ASSERT_EQ(1, client.Start());
    ASSERT_TRUE(
        WaitUntil([&] { return client.Count("OnConnect") + client.Count("OnConnectFail") >= 1; }, 5000));
    client.End();
    EXPECT_GE(CountLines(cap, "127.0.0.1\\r\\nFAKE LINE\\x01"), 1);
    for (const CapturedLine& line : cap.Lines())
        EXPECT_EQ(line.message.find_first_of("\r\n\x01"), std::string::npos) << line.message;
}

TEST_F(PollClientTest, RefusedConnectionCountsAndPausesBetweenAttempts)
{
    ScopedTimeScale scale(20);
    uint16_t port;
    {
        LoopbackPeer gone;
        port = gone.Port();
    }
    RecordingClient client("127.0.0.1", port, 1);
    ASSERT_EQ(1, client.Start());
    ASSERT_TRUE(client.WaitFor("OnConnectFail", 2, kDueWaitMs));
    client.End();
    EXPECT_GE(client.m_nConnectFailCnt, 2);
    EXPECT_EQ(0, client.Count("OnConnect"));
    const std::vector<HookCall> attempts = client.CallsOf("OnPreConnect");
    EXPECT_GE(attempts[1].atMs - attempts[0].atMs, 5000);
    // Each failed attempt is also a disconnect.
    EXPECT_GE(client.Count("OnDisConnect"), 2);
}

TEST_F(PollClientTest, ConnectFailAnsweredNonzeroRetriesAtOnce)
{
    // Real time: each retry comes well within the five real seconds of a pause.
    uint16_t port;
    {
        LoopbackPeer gone;
        port = gone.Port();
    }
    RecordingClient client("127.0.0.1", port, 1);
    client.m_nOnConnectFail = 1;
    ASSERT_EQ(1, client.Start());
    ASSERT_TRUE(client.WaitFor("OnConnectFail", 5, kDueWaitMs));
    client.m_nOnConnectFail = 0;
    client.End();
    const std::vector<HookCall> attempts = client.CallsOf("OnPreConnect");
    ASSERT_GE(attempts.size(), 5u);
    for (size_t i = 1; i < 5; ++i)
        EXPECT_LT(attempts[i].atMs - attempts[i - 1].atMs, CPollClient::kReconnectPauseMs) << i;
    EXPECT_EQ(client.Count("OnConnectFail"), client.m_nConnectFailCnt);
}

TEST_F(PollClientTest, NoServerOrPortIsAFailedAttemptWithoutConnectFail)
{
    ScopedTimeScale scale(10);
    RecordingClient client("", 0, 1);
    ASSERT_EQ(1, client.Start());
    ASSERT_TRUE(client.WaitFor("OnPreConnect", 2, kDueWaitMs));
    client.End();
    EXPECT_EQ(0, client.Count("OnConnectFail"));
    EXPECT_EQ(0, client.m_nConnectFailCnt);
    EXPECT_GE(client.Count("OnDisConnect"), 2);
}

TEST_F(PollClientTest, RefusedOnConnectDropsTheNewConnectionAndPauses)
{
    ScopedTimeScale scale(20);
    LoopbackPeer peer;
    RecordingClient client("127.0.0.1", peer.Port(), 1);
    client.m_nOnConnect = 0;
    ASSERT_EQ(1, client.Start());
    ASSERT_TRUE(peer.Accept());
    EXPECT_TRUE(peer.WaitClosedByClient(kDueWaitMs));
    ASSERT_TRUE(peer.Accept(kDueWaitMs));
    ASSERT_TRUE(client.WaitFor("OnConnect", 2));
    client.End();
    EXPECT_EQ(0, client.m_nConnectFailCnt);
    const std::vector<HookCall> connects = client.CallsOf("OnConnect");
    EXPECT_GE(connects[1].atMs - connects[0].atMs, 5000);
}

TEST_F(PollClientTest, OnStartRefusedRunsOnlyTheEndSequence)
{
    LogCapture cap;
    RecordingClient client("127.0.0.1", 1, 1);
    client.m_nClientId = 2;
    // OnStart answering 0 skips the connect loop: there is no OnPreConnect, and port 1 is not
    // tried.
    client.m_nOnStart = 0;
    ASSERT_EQ(1, client.Start());
    ASSERT_TRUE(client.WaitFor("OnExit", 1));
    // Join and Close are called in place of End, because Stop would add an OnDisConnect of its own
    // and the count of three would no longer hold.
    client.Join();
    client.Close();
    const std::vector<HookCall> calls = client.Calls();
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ("OnStart", calls[0].name);
    EXPECT_EQ("OnDisConnect", calls[1].name);
    EXPECT_EQ("OnExit", calls[2].name);
    EXPECT_TRUE(cap.Has("[FFFFFFFF] CLOSE  2: 127.0.0.1, 1"));
}

TEST_F(PollClientTest, StopFromAnotherThreadEndsAReceiveWaitPromptly)
{
    // Real time: the receive wait would last 30 seconds.
    LoopbackPeer peer;
    RecordingClient client("127.0.0.1", peer.Port(), 30);
    ASSERT_EQ(1, client.Start());
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(client.WaitFor("OnConnect", 1));
    platform::SleepMs(50); // let it settle into the wait
    const uint32_t start = platform::TickCount();
    std::thread host([&] { client.Stop(); });
    host.join();
    client.Join();
    const uint32_t spent = platform::TickCount() - start;
    client.Close();
    EXPECT_LT(spent, kPromptMs);
    EXPECT_TRUE(peer.WaitClosedByClient(kDueWaitMs));
    EXPECT_EQ(1, client.Count("OnExit"));
}

TEST_F(PollClientTest, StopDuringThePauseEndsItWithinItsSlice)
{
    uint16_t port;
    {
        LoopbackPeer gone;
        port = gone.Port();
    }
    RecordingClient client("127.0.0.1", port, 1);
    ASSERT_EQ(1, client.Start());
    ASSERT_TRUE(client.WaitFor("OnConnectFail", 1));
    client.End();
    // The pause, of 5 real seconds, begins after the failed attempt: the stop ended it early.
    EXPECT_LT(NowMs() - client.CallsOf("OnConnectFail")[0].atMs, CPollClient::kReconnectPauseMs);
    EXPECT_EQ(1, client.Count("OnPreConnect"));
}

TEST_F(PollClientTest, HundredConnectedStopsInARow)
{
    LoopbackPeer peer(128);
    for (int i = 0; i < 100; ++i)
    {
        auto client = std::make_unique<RecordingClient>("127.0.0.1", peer.Port(), 30);
        ASSERT_EQ(1, client->Start()) << i;
        ASSERT_TRUE(peer.Accept()) << i;
        ASSERT_TRUE(client->WaitFor("OnConnect", 1)) << i;
        const uint32_t start = platform::TickCount();
        client->End();
        ASSERT_LT(platform::TickCount() - start, kPromptMs) << i; // a 30-second wait otherwise
        ASSERT_FALSE(client->m_Socket.IsOpen()) << i;
        ASSERT_TRUE(peer.WaitClosedByClient(kDueWaitMs)) << i;
    }
    EXPECT_EQ(100, peer.AcceptedCount());
}

TEST(WaitReconnectTest, PausesFiveSecondsUnlessStopped)
{
    ScopedTimeScale scale(10);
    std::atomic<int32_t> stop{0};
    int64_t start = NowMs();
    EXPECT_EQ(1, WaitReconnect(stop, start));
    EXPECT_GE(NowMs() - start, 5000);

    // Stopped: no pause at all. In real time, so that a loaded machine stays far below it.
    SetTimeScale(1000);
    stop = 1;
    start = NowMs();
    EXPECT_EQ(1, WaitReconnect(stop, start - 100000)); // even a passed deadline
    EXPECT_EQ(1, WaitReconnect(stop, start));
    EXPECT_LT(NowMs() - start, CPollClient::kReconnectPauseMs);

    // Only the value 1 stops it.
    SetTimeScale(10);
    stop = 2;
    start = NowMs();
    WaitReconnect(stop, start);
    EXPECT_GE(NowMs() - start, 5000);
}

TEST(WaitReconnectTest, StopFromAnotherThreadEndsThePauseEarly)
{
    // Real time: the pause would last five seconds.
    std::atomic<int32_t> stop{0};
    std::thread other(
        [&]
        {
            platform::SleepMs(50);
            stop = 1;
        });
    const int64_t start = NowMs();
    WaitReconnect(stop, start);
    other.join();
    EXPECT_LT(NowMs() - start, CPollClient::kReconnectPauseMs);
}

TEST(WaitReconnectTest, StopInThePausesLastSecondEndsItWithinASlice)
{
    std::atomic<int32_t> stop{0};
    std::thread other(
        [&]
        {
            platform::SleepMs(50);
            stop = 1;
        });
    // A second of the pause is left: all of it its last second, slept in slices. Ended by the
    // stop, it returns before the pause's end (one sleep of the rest would not).
    const int64_t start = NowMs() - (CPollClient::kReconnectPauseMs - 1000);
    WaitReconnect(stop, start);
    const int64_t returned = NowMs();
    other.join();
    EXPECT_LT(returned, start + CPollClient::kReconnectPauseMs);
}

TEST(WaitReconnectTest, KeepsTheThreadsQueueDrained)
{
    ScopedTimeScale scale(10);
    // The queue has to exist before the thread posts to itself, or the posts below could fail.
    platform::PrepareMessageQueue();
    for (int i = 0; i < 15; ++i)
        ASSERT_TRUE(platform::PostThreadMessageTo(platform::ThreadId(), platform::kMsgUser + 1, 0, 0));
    std::atomic<int32_t> stop{0};
    // The pause lasts 50 real milliseconds and has to take out all fifteen messages; a single one
    // left behind would make the peek below succeed.
    WaitReconnect(stop, NowMs());
    platform::ThreadMessage message;
    EXPECT_FALSE(platform::PeekThreadMessage(message, false));
}
} // namespace
