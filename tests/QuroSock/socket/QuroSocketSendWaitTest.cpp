// A send on the non-blocking socket that finds the send buffer full waits for the socket to
// become writable, within the send time-out; Interrupt ends that wait at once.

#include "socket/NowMs.h"
#include "socket/QuroSocket.h"

#include "LogCapture.h"
#include "LoopbackPeer.h"
#include "platform/Clock.h"
#include "platform/Socket.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace
{
int CountLines(const LogCapture& cap, const std::string& fragment)
{
    int n = 0;
    for (const CapturedLine& line : cap.Lines())
        if (line.message.find(fragment) != std::string::npos) ++n;
    return n;
}

// More than the loopback connection's buffers on both sides hold while the peer does not read.
std::string LargeMessage()
{
    std::string data(16 * 1024 * 1024, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 131 + (i >> 12));
    return data;
}

class QuroSocketSendWaitTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { platform::SocketsStartup(); }
    static void TearDownTestSuite() { platform::SocketsCleanup(); }

    // Connected as the poll client leaves it: non-blocking, with the given send time-out.
    void SetUp() override
    {
        ASSERT_EQ(1, m_socket.Connect("127.0.0.1", m_peer.Port(), 10, 0));
        ASSERT_TRUE(m_peer.Accept());
        m_socket.SetNonBlocking(m_socket.GetHandle(), 1);
    }
    void TearDown() override
    {
        m_socket.Close();
        SetTimeScale(1000);
    }

    LoopbackPeer m_peer;
    CQuroSocket m_socket;
};

TEST_F(QuroSocketSendWaitTest, AMessageLargerThanTheBuffersGoesOutWhenThePeerReads)
{
    const std::string data = LargeMessage();
    std::string received;
    std::thread reader(
        [&]
        {
            platform::SleepMs(300); // the sender meets a full buffer first
            received = m_peer.Receive(data.size(), 20000);
        });
    LogCapture cap;
    const int result = m_socket.Send(data.data(), static_cast<int>(data.size()));
    reader.join();
    EXPECT_EQ(1, result);
    EXPECT_EQ(0, CountLines(cap, "Send"));
    EXPECT_TRUE(received == data) << received.size() << " of " << data.size() << " bytes arrived";
}

TEST_F(QuroSocketSendWaitTest, APeerThatNeverReadsFailsTheSendAtTheTimeout)
{
    SetTimeScale(20); // the 10-second time-out lasts 200 ms
    m_socket.m_nTimeout = 10;
    const std::string data = LargeMessage();
    LogCapture cap;
    const int64_t start = NowMs();
    EXPECT_EQ(0, m_socket.Send(data.data(), static_cast<int>(data.size())));
    const int64_t spent = NowMs() - start;
    EXPECT_GE(spent, 10000);
    EXPECT_LT(spent, 10000 + 2000);
    EXPECT_EQ(1, m_socket.m_nStatus); // the wait timed out
    EXPECT_EQ(1, CountLines(cap, "] Send Wait Fail <Code:1, Length:"));
}

TEST_F(QuroSocketSendWaitTest, InterruptEndsABlockedSendAtOnce)
{
    m_socket.m_nTimeout = 30;
    const std::string data = LargeMessage();
    std::thread other(
        [&]
        {
            platform::SleepMs(200);
            EXPECT_EQ(1, m_socket.Interrupt());
        });
    const uint32_t start = platform::TickCount();
    EXPECT_EQ(0, m_socket.Send(data.data(), static_cast<int>(data.size())));
    const uint32_t spent = platform::TickCount() - start;
    other.join();
    EXPECT_LT(spent, 3000u); // 30 seconds otherwise
}
} // namespace
