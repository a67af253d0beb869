// The poll client against the simulator's notification server: the peer's own encoder and
// fault injection on one side, the client's reader, pings and reconnects on the other.

#include "RecordingClient.h"
#include "SimulatorClient.h"
#include "platform/Clock.h"
#include "protocol/BMHead.h"
#include "socket/poll/PollMessage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
constexpr uint32_t kPing = 0x10F00000;
constexpr uint32_t kPingReply = 0x00F00000;

// A recording client that really sends its pings, so that the simulator sees and answers them.
class PingingClient : public RecordingClient
{
public:
    using RecordingClient::RecordingClient;
    int SendPing() override
    {
        RecordingClient::SendPing();
        CBMHead head;
        head.nCommand = kPing;
        return CPollMessage::Send(&m_Socket, &head, nullptr);
    }
};

SimMessage Message(uint32_t command, std::vector<std::string> texts)
{
    SimMessage m;
    m.command = command;
    for (const std::string& text : texts)
        m.items.push_back(SimText(text));
    return m;
}

std::vector<uint32_t> Commands(const RecordingClient& client)
{
    std::vector<uint32_t> commands;
    for (const HookCall& call : client.CallsOf("OnReceive"))
        commands.push_back(call.command);
    return commands;
}

class PollClientSimulatorTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { CEThread::SetJoinTiming(10, 1); }
    static void TearDownTestSuite() { CEThread::SetJoinTiming(100, 10); }

    void SetUp() override
    {
        ASSERT_TRUE(sim.Ready()) << sim.Error();
        server = sim.OpenServer(&port);
        ASSERT_GE(server, 0) << sim.Error();
    }

    SimulatorClient sim;
    int server = -1;
    uint16_t port = 0;
};
} // namespace

TEST_F(PollClientSimulatorTest, ReadsMessagesWholeByteByByteAndTwoInOneWrite)
{
    ScopedTimeScale fast(50);
    RecordingClient client("127.0.0.1", port, 1);
    ASSERT_EQ(client.Start(), 1);
    ASSERT_TRUE(sim.WaitConnections(server, 1, kDueWaitMs)) << sim.Error();

    ASSERT_TRUE(sim.Send(server, Message(0x11000001, {"whole", "홍길동"}))) << sim.Error();
    ASSERT_TRUE(client.WaitFor("OnReceive", 1));
    SimDelivery trickle;
    trickle.trickleMs = 0;
    ASSERT_TRUE(sim.Send(server, Message(0x11000002, {"one byte at a time"}), trickle)) << sim.Error();
    ASSERT_TRUE(client.WaitFor("OnReceive", 2));
    ASSERT_TRUE(sim.Send(server, {Message(0x11000003, {"first"}), Message(0x11000004, {})})) << sim.Error();
    ASSERT_TRUE(client.WaitFor("OnReceive", 4));

    EXPECT_EQ(Commands(client), (std::vector<uint32_t>{0x11000001, 0x11000002, 0x11000003, 0x11000004}));
    std::vector<int> items;
    for (const HookCall& call : client.CallsOf("OnReceive"))
        items.push_back(call.items);
    EXPECT_EQ(items, (std::vector<int>{2, 1, 1, 0}));
    EXPECT_EQ(client.Count("OnConnect"), 1) << "no message was read as a broken connection";
    client.End();
}

TEST_F(PollClientSimulatorTest, PingsOnTimeAndReadsTheReplies)
{
    ScopedTimeScale fast(20); // one second lasts 20 ms
    PingingClient client("127.0.0.1", port, 1);
    client.m_nPingInterval = 3;
    ASSERT_EQ(client.Start(), 1);
    ASSERT_TRUE(sim.WaitCommand(server, kPing, 3, kDueWaitMs)) << sim.Error();
    ASSERT_TRUE(WaitUntil([&] { return Commands(client).size() >= 3; }, kDueWaitMs));
    client.End();

    std::vector<int64_t> times;
    for (const SimReceived& m : sim.Received(server))
        if (m.command == kPing)
        {
            EXPECT_EQ(m.bodyLength, 0);
            EXPECT_EQ(m.itemCount, 0);
            times.push_back(m.timeMs);
        }
    ASSERT_GE(times.size(), 3u);
    // Three seconds of the transport clock apart, as the client read its clock; measured where
    // the pings leave, since delivery on a loaded machine moves the server's times about.
    ASSERT_GE(client.Count("SendPing"), 3);
    ExpectPingsOnTime(client, 3, 1);
    for (uint32_t command : Commands(client))
        EXPECT_EQ(command, kPingReply);
}

TEST_F(PollClientSimulatorTest, ResetReconnectsAtOnceAndACloseAfterThePause)
{
    ScopedTimeScale fast(20); // the 5-second pause lasts 100 ms
    RecordingClient client("127.0.0.1", port, 1);
    ASSERT_EQ(client.Start(), 1);
    ASSERT_TRUE(sim.WaitConnections(server, 1, kDueWaitMs)) << sim.Error();

    // An orderly close: the failed reads add up to a disconnect, then the pause.
    const int64_t closed = NowMs();
    ASSERT_TRUE(sim.CloseConnection(server)) << sim.Error();
    ASSERT_TRUE(sim.WaitConnections(server, 2, kDueWaitMs)) << sim.Error();
    const int64_t pausedMs = NowMs() - closed; // on the fast clock
    EXPECT_GE(pausedMs, 4500) << "a close reconnects only after the pause";

    if (!LoopbackPeer::ResetIsReported())
    {
        client.End();
        GTEST_SKIP() << "this platform reports a reset connection as an orderly close";
    }
    // Only a connection that lived as long as the pause reconnects at once after a reset. It
    // ages on the fast clock; the reset is then timed in real time, against a pause of five real
    // seconds, so that a loaded machine's delays stay far below the pause.
    platform::SleepMs(RealWaitMs(CPollClient::kReconnectPauseMs) + 20);
    SetTimeScale(kNearlyRealTime);
    const int64_t reset = NowMs();
    ASSERT_TRUE(sim.ResetConnection(server)) << sim.Error();
    ASSERT_TRUE(sim.WaitConnections(server, 3, kDueWaitMs)) << sim.Error();
    EXPECT_LT(NowMs() - reset, CPollClient::kReconnectPauseMs)
        << "a reset (10054) reconnects without the pause";
    client.End();
}

TEST_F(PollClientSimulatorTest, RefusedConnectionsCountAsFailedAttempts)
{
    ScopedTimeScale fast(10);
    ASSERT_TRUE(sim.StopListening(server)) << sim.Error();
    RecordingClient client("127.0.0.1", port, 1);
    ASSERT_EQ(client.Start(), 1);
    ASSERT_TRUE(client.WaitFor("OnConnectFail", 2));
    EXPECT_EQ(client.Count("OnConnect"), 0);
    EXPECT_GE(client.m_nConnectFailCnt, 2);
    EXPECT_GE(client.Count("OnDisConnect"), 2);

    ASSERT_TRUE(sim.ResumeListening(server)) << sim.Error();
    ASSERT_TRUE(client.WaitFor("OnConnect", 1));
    ASSERT_TRUE(sim.WaitConnections(server, 1, kDueWaitMs)) << sim.Error();
    client.End();
    EXPECT_EQ(client.m_nConnectFailCnt, 0) << "a connection resets the count";
}
