// A stream that is no longer at the start of a message (part of a message read, a head refused,
// a body larger than any notification) is never read on: the reader says the framing is lost
// and the poll client drops the connection as after a reset.

#include "socket/poll/PollClient.h"
#include "socket/poll/PollMessage.h"

#include "LogCapture.h"
#include "LoopbackPeer.h"
#include "RecordingClient.h"
#include "WireText.h"
#include "platform/Clock.h"
#include "socket/NowMs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
int CountLines(const LogCapture& cap, const std::string& fragment)
{
    int n = 0;
    for (const CapturedLine& line : cap.Lines())
        if (line.message.find(fragment) != std::string::npos) ++n;
    return n;
}

// A head with a non-hex byte at the given place (44: the body length, 51: the item count); the
// field then reads as 0.
std::string BadHexHead(int32_t bodyLength, int32_t items, size_t at)
{
    std::string head = WireHead(0x13000005, bodyLength, items);
    head[at] = 'G';
    return head;
}

// One step of a hostile peer: bytes to send, then a pause in real milliseconds.
struct Step
{
    std::string bytes;
    uint32_t pauseMs;
};

struct FramingCase
{
    const char* name;
    std::vector<Step> steps;
    const char* readerLine; // the reader's own line for the failure
    const char* why;        // the cause the poll client names
};

// Every case ends with bytes that, read from where the fault left the stream, look like a whole
// message of command 0xABCDEF: the old reader delivered it.
const std::string kForged = WireMessage(0x00ABCDEF, "forged");

std::vector<FramingCase> Cases()
{
    const std::string genuine = WireMessage(0x13000007, "0123456789");
    return {
        {"non-hex body length with a body that holds a head",
         {{BadHexHead(static_cast<int32_t>(kForged.size()), 1, 44) + kForged, 0}},
         "BODY READ FAIL",
         "HEAD REFUSED"},
        {"non-hex item count with a body that holds a head",
         {{BadHexHead(static_cast<int32_t>(kForged.size()), 1, 51) + kForged, 0}},
         "HEAD COPY FAIL",
         "HEAD REFUSED"},
        {"items announced without body bytes",
         {{WireHead(0x13000001, 0, 2) + kForged, 0}},
         "BODY READ FAIL",
         "HEAD REFUSED"},
        // The read gives up after the time-out (2 "seconds" of 20 ms) with part of a head read.
        {"head cut short by a slow sender",
         {{genuine.substr(0, 20), 300}, {genuine.substr(20) + kForged, 0}},
         "HEAD READ FAIL ERROR:",
         "HEAD CUT SHORT"},
        {"body cut short by a slow sender",
         {{WireHead(0x13000005, static_cast<int32_t>(8 + kForged.size()), 1) + "0000", 300}, {kForged, 0}},
         "BODY READ FAIL ERROR:",
         "BODY CUT SHORT"},
        {"body larger than any notification",
         {{WireHead(0x13000005, 0x7FFFFFF0, 1) + kForged, 0}},
         "BODY TOO LARGE",
         "BODY TOO LARGE"},
        {"body one byte over the maximum",
         {{WireHead(0x13000005, CPollMessage::kMaxBodyLength + 1, 1) + kForged, 0}},
         "BODY TOO LARGE",
         "BODY TOO LARGE"},
    };
}

class PollFramingTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { CEThread::SetJoinTiming(10, 1); }
    static void TearDownTestSuite() { CEThread::SetJoinTiming(100, 10); }
};

TEST_F(PollFramingTest, LostFramingDropsTheConnectionAtOnceAndNothingIsForged)
{
    for (const FramingCase& c : Cases())
    {
        SCOPED_TRACE(c.name);
        ScopedTimeScale scale(20);
        LoopbackPeer peer;
        LogCapture cap;
        RecordingClient client("127.0.0.1", peer.Port(), 2);
        ASSERT_EQ(1, client.Start());
        ASSERT_TRUE(peer.Accept());
        ASSERT_TRUE(client.WaitFor("OnConnect", 1));
        for (const Step& step : c.steps)
        {
            // After a pause the client may have dropped the connection already: only the first
            // write must go through.
            const bool sent = peer.Send(step.bytes);
            if (&step == &c.steps.front())
            {
                ASSERT_TRUE(sent);
            }
            if (step.pauseMs) platform::SleepMs(step.pauseMs);
        }
        // The client drops the connection itself, without five failures first.
        EXPECT_TRUE(peer.WaitClosedByClient(kDueWaitMs));
        ASSERT_TRUE(client.WaitFor("OnDisConnect", 1));
        client.End();

        EXPECT_EQ(0, client.Count("OnReceive")) << "a message was delivered from inside another";
        EXPECT_GE(CountLines(cap, c.readerLine), 1);
        EXPECT_EQ(1, CountLines(cap, std::string("] FRAMING LOST (") + c.why + "): DISCONNECT"));
        EXPECT_EQ(1, CountLines(cap, "] DISCONNECT BSEC_ECONNRESET"));
        EXPECT_EQ(0, CountLines(cap, "nErrorCnt>5"));
        for (const CapturedLine& line : cap.Lines())
            if (line.message.find("FRAMING LOST") != std::string::npos)
            {
                EXPECT_EQ(LOG_ERROR, line.level);
                EXPECT_EQ("CPollClient::Receive", line.function);
            }
    }
}

TEST_F(PollFramingTest, QuietWaitsAndWholeMessagesKeepTheConnection)
{
    ScopedTimeScale scale(50); // a wait and a read's time-out of 10 "seconds" last 500 ms
    LoopbackPeer peer;
    LogCapture cap;
    RecordingClient client("127.0.0.1", peer.Port(), 10);
    ASSERT_EQ(1, client.Start());
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(client.WaitFor("OnConnect", 1));
    // Quiet for two waits, then a message cut at every byte, then two in one segment.
    platform::SleepMs(1200);
    const std::string one = WireMessage(0x13000001, "abc", "de");
    ASSERT_TRUE(peer.SendInPieces(one, std::vector<size_t>(one.size() - 1, 1), 1));
    ASSERT_TRUE(peer.Send(WireMessage(0x13000002, "x") + WireMessage(0x13000003)));
    ASSERT_TRUE(client.WaitFor("OnReceive", 3));
    client.End();
    const std::vector<HookCall> got = client.CallsOf("OnReceive");
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ(0x13000001u, got[0].command);
    EXPECT_EQ(2, got[0].items);
    EXPECT_EQ(0x13000002u, got[1].command);
    EXPECT_EQ(0x13000003u, got[2].command);
    EXPECT_EQ(0, CountLines(cap, "FRAMING LOST"));
    EXPECT_EQ(1, client.Count("OnConnect"));
}

class PollMessageFramingTest : public testing::Test
{
protected:
    void SetUp() override
    {
        SetTimeScale(20);
        ASSERT_EQ(1, m_socket.Connect("127.0.0.1", m_peer.Port(), 2, 0));
        ASSERT_TRUE(m_peer.Accept());
    }
    void TearDown() override
    {
        m_socket.Close();
        SetTimeScale(1000);
    }

    LoopbackPeer m_peer;
    CQuroSocket m_socket;
    CPollMessage m_message;
};

TEST_F(PollMessageFramingTest, AnOversizedAnnouncementIsRefusedBeforeAnyAllocation)
{
    for (const int32_t length : {0x7FFFFFF0, 0x20000000, CPollMessage::kMaxBodyLength + 1})
    {
        LogCapture cap;
        ASSERT_TRUE(m_peer.Send(WireHead(0x13000005, length, 1)));
        EXPECT_EQ(0, m_message.Read(&m_socket));
        EXPECT_EQ(CPollMessage::Failure::FramingLost, m_message.LastFailure());
        EXPECT_EQ(0, m_message.m_nBufferSize);
        EXPECT_EQ(nullptr, m_message.m_pBuffer.get());
        char expected[64];
        std::snprintf(expected, sizeof expected, "] BODY TOO LARGE %d > %d", static_cast<int>(length),
                      static_cast<int>(CPollMessage::kMaxBodyLength));
        ASSERT_EQ(1, CountLines(cap, expected)) << length;
        for (const CapturedLine& line : cap.Lines())
        {
            if (line.message.find("BODY TOO LARGE") != std::string::npos)
            {
                EXPECT_EQ(LOG_ERROR, line.level);
            }
        }
    }
}

TEST_F(PollMessageFramingTest, TheLargestBodyIsReadAndItsBufferGivenBack)
{
    // Exactly the maximum is accepted; the buffer does not outlive a message above 64 KiB, while
    // one at 64 KiB is kept for the next.
    const std::string largest(CPollMessage::kMaxBodyLength - 8, 'L');
    ASSERT_TRUE(m_peer.Send(WireMessage(0x13000005, largest)));
    SetTimeScale(1000); // a megabyte on loopback may take longer than 40 ms under a sanitizer
    ASSERT_EQ(1, m_message.Read(&m_socket));
    EXPECT_EQ(CPollMessage::Failure::None, m_message.LastFailure());
    ASSERT_EQ(1, m_message.m_pBody->GetCount());
    EXPECT_EQ(largest.size(), static_cast<size_t>(m_message.m_pBody->GetAt(0)->nLength));
    EXPECT_LE(m_message.m_nBufferSize, CPollMessage::kKeptBufferSize);
    m_message.Clear();

    ASSERT_TRUE(m_peer.Send(WireMessage(0x13000006, std::string(CPollMessage::kKeptBufferSize - 8, 'k'))));
    ASSERT_EQ(1, m_message.Read(&m_socket));
    EXPECT_EQ(CPollMessage::kKeptBufferSize, m_message.m_nBufferSize);
    m_message.Clear();

    ASSERT_TRUE(m_peer.Send(WireMessage(0x13000007, std::string(100 * 1024, 'm'))));
    ASSERT_EQ(1, m_message.Read(&m_socket));
    EXPECT_LE(m_message.m_nBufferSize, CPollMessage::kKeptBufferSize);
}

TEST_F(PollMessageFramingTest, FailuresBeforeAnyByteOfAMessageKeepTheFraming)
{
    // An orderly close before a head: nothing of a message was read.
    ASSERT_TRUE(m_peer.Send(WireMessage(0x13000001)));
    ASSERT_EQ(1, m_message.Read(&m_socket));
    EXPECT_EQ(CPollMessage::Failure::None, m_message.LastFailure());
    m_peer.Close();
    EXPECT_EQ(0, m_message.Read(&m_socket));
    EXPECT_EQ(CPollMessage::Failure::None, m_message.LastFailure());
    EXPECT_EQ(0, m_socket.m_nReceived);
}

TEST_F(PollMessageFramingTest, APartHeadBeforeAnOrderlyCloseLosesTheFraming)
{
    ASSERT_TRUE(m_peer.Send(WireMessage(0x13000001).substr(0, 51)));
    m_peer.Close();
    EXPECT_EQ(0, m_message.Read(&m_socket));
    EXPECT_EQ(CPollMessage::Failure::FramingLost, m_message.LastFailure());
    EXPECT_STREQ("HEAD CUT SHORT", m_message.LastFailureText());
}
} // namespace
