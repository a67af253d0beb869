// A send on the non-blocking socket that finds the send buffer full waits for the socket to
// become writable, within the send time-out; Interrupt ends that wait at once.

#include "socket/NowMs.h"
#include "socket/QuroSocket.h"

#include "LogCapture.h"
#include "LoopbackPeer.h"
#include "TestTimes.h"
#include "platform/Clock.h"
#include "platform/Socket.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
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

// More than the loopback connection's buffers on both sides hold while the peer does not read.
std::string LargeMessage()
{
    std::string data(16 * 1024 * 1024, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 131 + (i >> 12));
    return data;
}

// A socket that records what its send did: when each send to the system returned (on the
// transport clock and in real time) and each wait for writability the send asked for.
class RecordingSocket : public CQuroSocket
{
public:
    struct Wait
    {
        int64_t afterSendMs; // the transport clock when the send before it returned
        int seconds;
    };

    int SendBytes(const char* buffer, int n) override
    {
        if (m_nFirstSendMs == 0) m_nFirstSendMs = NowMs();
        const int rc = CQuroSocket::SendBytes(buffer, n);
        m_nLastSendMs = NowMs();
        m_nLastSendTick = platform::TickCount();
        return rc;
    }
    int Select(int mode, int seconds, platform::SocketHandle s) override
    {
        m_waits.push_back({m_nLastSendMs, seconds});
        return CQuroSocket::Select(mode, seconds, s);
    }
    void Forget()
    {
        m_waits.clear();
        m_nFirstSendMs = m_nLastSendMs = 0;
    }

    std::vector<Wait> m_waits;
    int64_t m_nFirstSendMs = 0;
    int64_t m_nLastSendMs = 0;
    uint32_t m_nLastSendTick = 0;
};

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
        m_socket.Forget();
    }
    void TearDown() override
    {
        m_socket.Close();
        SetTimeScale(1000);
    }

    LoopbackPeer m_peer;
    RecordingSocket m_socket;
};

TEST_F(QuroSocketSendWaitTest, AMessageLargerThanTheBuffersGoesOutWhenThePeerReads)
{
    // Time-outs far beyond what 16 MiB on loopback take, even on a loaded machine.
    m_socket.m_nTimeout = 2 * kDueWaitMs / 1000;
    const std::string data = LargeMessage();
    std::string received;
    std::thread reader(
        [&]
        {
            platform::SleepMs(300); // the sender meets a full buffer first
            received = m_peer.Receive(data.size(), 2 * kDueWaitMs);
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
    const uint32_t startTick = platform::TickCount();
    EXPECT_EQ(0, m_socket.Send(data.data(), static_cast<int>(data.size())));
    const int64_t spent = NowMs() - start;
    const uint32_t end = platform::TickCount();
    const uint32_t afterLastSend = end - m_socket.m_nLastSendTick;
    EXPECT_GE(spent, 10000);
    EXPECT_EQ(1, m_socket.m_nStatus); // the wait timed out
    EXPECT_EQ(1, CountLines(cap, "] Send Wait Fail <Code:1, Length:"));

    // The deadline is taken before the first send: at most 10 seconds after it. Each wait began
    // while time was left and asked for no more than what was left, in whole seconds. (Filling
    // the buffers may itself outlast the time-out on a loaded machine: then no wait is made.)
    ASSERT_NE(0, m_socket.m_nFirstSendMs);
    const int64_t deadline = m_socket.m_nFirstSendMs + 10000;
    for (size_t i = 0; i < m_socket.m_waits.size(); ++i)
    {
        const RecordingSocket::Wait& wait = m_socket.m_waits[i];
        const int64_t left = deadline - wait.afterSendMs;
        EXPECT_GT(left, 0) << "wait " << i << " began after the deadline";
        EXPECT_LE(wait.seconds, (left + 999) / 1000) << "wait " << i << " outlasts the deadline";
    }
    // After its last send the Send waited at most the rest of its time-out; the slack is real time.
    EXPECT_LT(afterLastSend, RealWaitMs(10000) + kPromptMs)
        << "the Send went on " << afterLastSend << " real ms after its last send, of " << end - startTick;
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
    EXPECT_LT(spent, kPromptMs); // 30 seconds otherwise
}
} // namespace
