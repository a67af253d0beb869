// The control client against the running simulator. A plain loopback socket plays the library's
// side with hand-written bytes, so that both the simulator's codec and the client's reading of
// its replies are checked against the format itself.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/Clock.h"

#include "SimulatorClient.h"
#include "TestTimes.h"
#include "platform/Socket.h"

namespace
{
using platform::SocketHandle;

// CMD_LOGIN from user 1234 (code 7): line 0212345678 with caller-id on and SMS off.
const std::string kLogin = std::string("01"
                                       "13000001"
                                       "00000004D2"
                                       "000007"
                                       "0000000000000000"
                                       "00000027"
                                       "03"
                                       "0000000B"
                                       "0212345678") +
                           std::string(1, '\0') + "00000002" + "1" + std::string(1, '\0') + "00000002" + "0" +
                           std::string(1, '\0');
// A bare head is 52 characters: type 2, command 8, user id 10, user code 6, a 16-digit parameter,
// body length 8 and item count 2. The ids are hexadecimal, so user 1234 is written 00000004D2. The
// tests use the 52 as a plain number when they read a reply.
const std::string kPing = "0110F00000"
                          "00000004D2"
                          "000007"
                          "0000000000000000"
                          "00000000"
                          "00";
// Differs from kPing in the command alone: 10F00000 is answered with 00F00000, while user id and
// code come back unchanged.
const std::string kPingReply = "0100F00000"
                               "00000004D2"
                               "000007"
                               "0000000000000000"
                               "00000000"
                               "00";
// Notification 0x13000201 to user 5 with the text item 홍길동 (CP949 and NUL) and the bytes 00 FF.
const std::string kNotify = std::string("0113000201"
                                        "0000000005"
                                        "000000"
                                        "0000000000000000"
                                        "00000019"
                                        "02"
                                        "00000007"
                                        "\xC8\xAB\xB1\xE6\xB5\xBF") +
                            std::string(1, '\0') + "00000002" + std::string("\0\xFF", 2);

// Builds the message whose bytes are kNotify. SimText has to yield the six CP949 bytes and a NUL,
// hence item length 7, while the plain string goes out as its two bytes. The body is (8 + 7) + (8
// + 2) = 25, written 00000019. User code and parameter are left at their defaults and must appear
// as zeros.
SimMessage Notification()
{
    SimMessage m;
    m.command = 0x13000201;
    m.userId = 5;
    m.items = {SimText("홍길동"), std::string("\0\xFF", 2)};
    return m;
}

// A loopback connection to a simulated server, closed at the end of the test.
class Peer
{
public:
    // A failed connect leaves the object without a socket, which Ok() reports. The receive timeout
    // of 5 seconds makes a reply that never comes a failed comparison in the test instead of a
    // hang.
    explicit Peer(uint16_t port) : m_s(platform::SocketConnectLoopback(port))
    {
        if (m_s != platform::kInvalidSocket)
            platform::SocketSetOption(m_s, platform::SocketOption::ReceiveTimeoutMs, 5000);
    }
    ~Peer()
    {
        if (m_s != platform::kInvalidSocket) platform::SocketClose(m_s);
    }
    // The destructor closes the handle, so a copy would close the same socket twice.
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool Ok() const { return m_s != platform::kInvalidSocket; }
    // One send must take everything: a partial send counts as failure and is not continued. The
    // size comes from the string, so NUL bytes inside a message are sent too.
    bool Write(const std::string& bytes) const
    {
        return platform::SocketSend(m_s, bytes.data(), static_cast<int>(bytes.size())) ==
               static_cast<int>(bytes.size());
    }
    // Reads until n bytes arrived, the peer closed, or an error (its code in *error).
    std::string Read(size_t n, int* error = nullptr) const
    {
        std::string data;
        // Zero stays in place when the peer closes in an orderly way, so a caller can tell that
        // ending from a timeout or a reset, both of which leave an error code.
        if (error != nullptr) *error = 0;
        while (data.size() < n)
        {
            char buffer[4096];
            // Never asks for more than is still missing, so bytes after the first n stay in the
            // socket for the next Read. Tests that read several messages in turn depend on this.
            const size_t want = n - data.size() < sizeof buffer ? n - data.size() : sizeof buffer;
            const int got = platform::SocketRecv(m_s, buffer, static_cast<int>(want));
            if (got <= 0)
            {
                // Fetched right after the failed receive, before another socket call can replace
                // the code. The bytes received so far are still returned.
                if (got < 0 && error != nullptr) *error = platform::SocketLastError();
                break;
            }
            data.append(buffer, static_cast<size_t>(got));
        }
        return data;
    }

private:
    SocketHandle m_s;
};

// Gives each test its own client and one open server on a port of its own, so connection and
// message counts start from zero. A fatal failure in SetUp keeps the test body from running with
// an unusable id or port.
class SimulatorClientTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.Ready()) << sim.Error();
        id = sim.OpenServer(&port);
        ASSERT_GT(id, 0) << sim.Error();
        ASSERT_NE(port, 0);
    }

    SimulatorClient sim;
    // Both initial values are ones that SetUp rejects, so an OpenServer that fills in nothing is
    // noticed.
    int id = -1;
    uint16_t port = 0;
};

TEST_F(SimulatorClientTest, ReportsWhatTheClientSentDecoded)
{
    Peer peer(port);
    ASSERT_TRUE(peer.Ok());
    // The first write ends inside the head, 4 digits into the parameter field (2 + 8 + 10 + 6 =
    // 26). The second carries the rest of the login with the ping right behind it. The server
    // therefore has to join one message from two writes and split two messages out of one.
    ASSERT_TRUE(peer.Write(kLogin.substr(0, 30)));
    ASSERT_TRUE(peer.Write(kLogin.substr(30) + kPing));
    ASSERT_TRUE(sim.WaitMessages(id, 2, 5000)) << sim.Error();
    // The login gets no answer, so the first 52 bytes to arrive must already be the reply to the
    // ping.
    ASSERT_EQ(peer.Read(52), kPingReply);

    // Tells a failed query from an empty list, which the returned vector alone could not.
    bool ok = false;
    const std::vector<SimReceived> got = sim.Received(id, 0, &ok);
    ASSERT_TRUE(ok) << sim.Error();
    ASSERT_EQ(got.size(), 2u);
    const SimReceived& login = got[0];
    EXPECT_EQ(login.seq, 0);
    EXPECT_EQ(login.connection, 1);
    EXPECT_EQ(login.type, 1);
    EXPECT_EQ(login.command, 0x13000001u);
    EXPECT_EQ(login.userId, 1234u);
    EXPECT_EQ(login.userCode, 7);
    EXPECT_EQ(login.param, 0u);
    // The three items take 8 length digits each plus their bytes with NUL: 19 + 10 + 10 = 39, the
    // 00000027 of the head.
    EXPECT_EQ(login.bodyLength, 39);
    EXPECT_EQ(login.itemCount, 3);
    EXPECT_EQ(login.items, (std::vector<std::string>{SimText("0212345678"), SimText("1"), SimText("0")}));
    EXPECT_EQ(login.raw, kLogin);
    EXPECT_TRUE(login.error.empty());
    EXPECT_FALSE(login.replied);
    EXPECT_GT(login.timeMs, 0);
    EXPECT_EQ(got[1].command, 0x10F00000u);
    EXPECT_TRUE(got[1].replied);
    EXPECT_LE(login.timeMs, got[1].timeMs);
    // Sequence numbers start at 0, so asking from 1 leaves out the login and returns just the
    // ping.
    EXPECT_EQ(sim.Received(id, 1).size(), 1u);

    SimCounts counts;
    ASSERT_TRUE(sim.Counts(id, &counts));
    EXPECT_EQ(counts.messages, 2);
    EXPECT_EQ(counts.connections, 1);
    EXPECT_EQ(counts.open, 1);
}

TEST_F(SimulatorClientTest, SendsScriptedMessagesAsTheFormatSays)
{
    Peer peer(port);
    ASSERT_TRUE(sim.WaitConnections(id, 1, kDueWaitMs)) << sim.Error();
    ASSERT_TRUE(sim.Send(id, Notification())) << sim.Error();
    EXPECT_EQ(peer.Read(kNotify.size()), kNotify);

    // Two messages in one write, and a message with a head of literal field texts.
    SimMessage ping;
    ping.command = 0x00F00000;
    ping.userId = 1234;
    ping.userCode = 7;
    ASSERT_TRUE(sim.Send(id, std::vector<SimMessage>{Notification(), ping}));
    EXPECT_EQ(peer.Read(kNotify.size() + 52), kNotify + kPingReply);

    SimMessage bad;
    bad.command = 1;
    bad.fields = {{"command", "0013000a"}};
    bad.itemCount = 0;
    bad.bodyLength = 16;
    ASSERT_TRUE(sim.Send(id, bad)) << sim.Error();
    EXPECT_EQ(peer.Read(52), "01"
                             "0013000a"
                             "0000000000"
                             "000000"
                             "0000000000000000"
                             "00000010"
                             "00");

    SimMessage cut = Notification();
    cut.truncate = 4;
    ASSERT_TRUE(sim.Send(id, cut)) << sim.Error();
    EXPECT_EQ(peer.Read(kNotify.size() - 4), kNotify.substr(0, kNotify.size() - 4));

    SimMessage raw;
    raw.raw = std::string("A\0\xFF", 3);
    ASSERT_TRUE(sim.Send(id, raw)) << sim.Error();
    EXPECT_EQ(peer.Read(3), raw.raw);
}

TEST_F(SimulatorClientTest, ByteByByteDeliveryKeepsTheBytes)
{
    Peer peer(port);
    ASSERT_TRUE(sim.WaitConnections(id, 1, kDueWaitMs));
    SimDelivery delivery;
    delivery.trickleMs = 0;
    ASSERT_TRUE(sim.Send(id, Notification(), delivery)) << sim.Error();
    EXPECT_EQ(peer.Read(kNotify.size()), kNotify);
}

TEST_F(SimulatorClientTest, FaultsCloseAndResetTheConnection)
{
    {
        Peer peer(port);
        ASSERT_TRUE(sim.WaitConnections(id, 1, kDueWaitMs));
        ASSERT_TRUE(sim.CloseAfter(id, 20));
        ASSERT_TRUE(peer.Write(kPing));
        int error = -1;
        EXPECT_EQ(peer.Read(100, &error), kPingReply.substr(0, 20));
        EXPECT_EQ(error, 0); // a clean close after the 20 bytes
    }
    {
        Peer peer(port);
        ASSERT_TRUE(sim.WaitConnections(id, 2, kDueWaitMs));
        int error = 0;
        std::string got = "unset";
        std::thread reader([&] { got = peer.Read(1, &error); });
        platform::SleepMs(200); // under Wine only a recv already waiting sees the reset as 10054
        EXPECT_TRUE(sim.ResetConnection(id)) << sim.Error();
        reader.join();
        EXPECT_EQ(got, "");
        EXPECT_EQ(error, platform::kSockConnReset);
    }
    {
        Peer peer(port);
        ASSERT_TRUE(sim.WaitConnections(id, 3, kDueWaitMs));
        SimDelivery delivery;
        delivery.then = "close";
        ASSERT_TRUE(sim.Send(id, Notification(), delivery));
        int error = -1;
        EXPECT_EQ(peer.Read(kNotify.size() + 1, &error), kNotify);
        EXPECT_EQ(error, 0);
    }
    ASSERT_TRUE(sim.WaitDisconnects(id, 3, kDueWaitMs)) << sim.Error();
    EXPECT_FALSE(sim.Send(id, Notification()));
    EXPECT_NE(sim.Error().find("no connected client"), std::string::npos) << sim.Error();
}

TEST_F(SimulatorClientTest, SilentServerAndRefusedConnections)
{
    ASSERT_TRUE(sim.SetPingReply(id, false));
    {
        Peer peer(port);
        ASSERT_TRUE(peer.Write(kPing));
        ASSERT_TRUE(sim.WaitMessages(id, 1, 5000));
        EXPECT_FALSE(sim.Received(id)[0].replied);
    }
    ASSERT_TRUE(sim.StopListening(id));
    EXPECT_EQ(platform::SocketConnectLoopback(port), platform::kInvalidSocket);
    EXPECT_EQ(platform::SocketLastError(), platform::kSockConnRefused);
    ASSERT_TRUE(sim.ResumeListening(id)) << sim.Error();
    Peer again(port);
    EXPECT_TRUE(again.Ok());
    EXPECT_TRUE(sim.WaitConnections(id, 2, kDueWaitMs));
}

TEST_F(SimulatorClientTest, WaitsTimeOutWithTheCounts)
{
    SimCounts counts;
    // An impossible count, so the 0 below proves that the counts are filled in even when the wait
    // fails.
    counts.connections = -1;
    EXPECT_FALSE(sim.WaitConnections(id, 1, 50, &counts));
    EXPECT_EQ(counts.connections, 0);
    EXPECT_EQ(sim.Error(), "timed out");
    EXPECT_FALSE(sim.WaitCommand(id, 0x13000001, 1, 50));
}

TEST_F(SimulatorClientTest, RefusedRequestsCarryTheSimulatorsReason)
{
    // An id that no OpenServer returned.
    EXPECT_FALSE(sim.CloseServer(id + 1000));
    EXPECT_NE(sim.Error().find("no server with id"), std::string::npos) << sim.Error();
    EXPECT_FALSE(sim.SetAcceptAction(id, "later"));
    EXPECT_FALSE(sim.Call(SimRequest("nosuch")));
    EXPECT_NE(sim.Error().find("unknown command"), std::string::npos);
    // A refusal leaves the control connection working, and the next success clears the error text.
    EXPECT_TRUE(sim.Call(SimRequest("hello"))); // still usable
    EXPECT_TRUE(sim.Error().empty());
}

TEST_F(SimulatorClientTest, InformationServiceAnswersAndRecords)
{
    uint16_t httpPort = 0;
    const int info = sim.OpenInfo(id, &httpPort);
    ASSERT_GT(info, 0) << sim.Error();
    ASSERT_TRUE(sim.SetInfoText(info, "port_text", "5000x"));
    ASSERT_TRUE(sim.SetInfoNumber(info, "code", 201));

    Peer http(httpPort);
    ASSERT_TRUE(http.Ok());
    ASSERT_TRUE(
        http.Write("POST /orv/info?a=1:2 HTTP/1.1\r\nHost: 127.0.0.1\r\nReferer:http://127.0.0.1/orv\r\n"
                   "Content-Length: 3\r\nConnection: close\r\n\r\nx=1"));
    const std::string reply = http.Read(4096);
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
    EXPECT_NE(reply.find("<quro_data code=\"201\">"), std::string::npos) << reply;
    EXPECT_NE(reply.find("<port>5000x</port>"), std::string::npos) << reply;

    ASSERT_TRUE(sim.WaitInfoRequests(info, 1, kDueWaitMs)) << sim.Error();
    const std::vector<SimHttpRequest> requests = sim.InfoRequests(info);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/orv/info?a=1:2");
    EXPECT_EQ(requests[0].version, "HTTP/1.1");
    EXPECT_EQ(requests[0].Header("referer"), "http://127.0.0.1/orv");
    EXPECT_EQ(requests[0].HeaderCount("Content-Length"), 1);
    EXPECT_EQ(requests[0].body, "x=1");
    EXPECT_EQ(requests[0].status, 200);

    ASSERT_TRUE(sim.ResetInfo(info));
    ASSERT_TRUE(sim.SetInfoNumber(info, "fail_504", 1));
    Peer second(httpPort);
    ASSERT_TRUE(second.Write("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(second.Read(4096).rfind("HTTP/1.1 504 ", 0), 0u);
    EXPECT_TRUE(sim.CloseInfo(info));
}

TEST_F(SimulatorClientTest, FaultsOfTimeAndSizeAndHowARequestEnded)
{
    uint16_t httpPort = 0;
    const int info = sim.OpenInfo(id, &httpPort);
    ASSERT_GT(info, 0) << sim.Error();
    const std::string request = "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    {
        // Never answered: the record is there at once, its outcome once the client left.
        ASSERT_TRUE(sim.SetInfoHang(info, true));
        Peer http(httpPort);
        ASSERT_TRUE(http.Write(request));
        ASSERT_TRUE(sim.WaitInfoRequests(info, 1, kDueWaitMs)) << sim.Error();
        EXPECT_EQ(sim.InfoRequests(info).at(0).outcome, "");
    }
    const uint32_t start = platform::TickCount();
    while (sim.InfoRequests(info).at(0).outcome.empty() && platform::TickCount() - start < kDueWaitMs)
        platform::SleepMs(10);
    EXPECT_EQ(sim.InfoRequests(info).at(0).outcome, "client-closed");
    EXPECT_GT(sim.InfoRequests(info).at(0).endedMs, 0);
    {
        // Late, two bytes at a time, and large: the whole reply arrives, the service says so.
        ASSERT_TRUE(sim.ResetInfo(info));
        ASSERT_TRUE(sim.SetInfoDelay(info, 200));
        ASSERT_TRUE(sim.SetInfoDrip(info, 64, 1));
        ASSERT_TRUE(sim.SetInfoPadding(info, 1000));
        Peer http(httpPort);
        const uint32_t asked = platform::TickCount();
        ASSERT_TRUE(http.Write(request));
        const std::string reply = http.Read(1 << 20);
        EXPECT_GE(platform::TickCount() - asked, 190u);
        EXPECT_NE(reply.find("</quro_data>"), std::string::npos) << reply;
        EXPECT_EQ(reply.size() - reply.find("\r\n\r\n") - 4, reply.size() - reply.find("<?xml"));
        EXPECT_EQ(reply.substr(reply.size() - 1000), std::string(1000, ' '));
    }
    ASSERT_TRUE(sim.WaitInfoRequests(info, 2, kDueWaitMs));
    EXPECT_EQ(sim.InfoRequests(info, 1).at(0).outcome, "answered");

    // A server that does not read, and one whose connects never complete.
    ASSERT_TRUE(sim.SetReading(id, false));
    {
        Peer peer(port);
        ASSERT_TRUE(peer.Write(kPing));
        platform::SleepMs(200);
        SimCounts counts;
        ASSERT_TRUE(sim.Counts(id, &counts));
        EXPECT_EQ(counts.messages, 0);
        ASSERT_TRUE(sim.SetReading(id, true));
        EXPECT_TRUE(sim.WaitMessages(id, 1, 5000)) << "read once reading is on again";
    }
    ASSERT_TRUE(sim.SetConnectsHang(id, true));
    const SocketHandle s = platform::SocketOpenTcp();
    uint32_t address = 0;
    ASSERT_TRUE(platform::SocketResolve("127.0.0.1", &address));
    platform::SocketSetNonBlocking(s, true);
    platform::SocketConnect(s, address, port);
    EXPECT_EQ(platform::SocketWait(s, platform::kSocketWritable, 500), 0) << "the connect completed";
    platform::SocketClose(s);
    ASSERT_TRUE(sim.SetConnectsHang(id, false));
    Peer again(port);
    EXPECT_TRUE(again.Ok());
    EXPECT_TRUE(sim.WaitConnections(id, 2, kDueWaitMs));
}
} // namespace
