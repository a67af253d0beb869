/*
 * Runs a real CQuroSocket against a loopback peer and checks what each call returns, what it
 * leaves in m_nStatus, m_nError and m_nReceived, and which log lines it writes. Three fixtures
 * share the pattern: connect, accept on the peer's side, act, then close in TearDown. Two derived
 * sockets override the virtual Select, RecvBytes and SendBytes to count waits, record requested
 * sizes or script send results. Tests that must sit through a time-out shorten the transport clock
 * first, while tests of prompt endings measure real ticks.
 */
#include "socket/QuroSocket.h"
#include "socket/NowMs.h"

#include "LogCapture.h"
#include "LoopbackPeer.h"
#include "TestTimes.h"
#include "platform/Clock.h"
#include "platform/Socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Runs the transport's clock fast for one test: one "second" lasts nRealMs real milliseconds.
class ScopedTimeScale
{
public:
    // With 10, a wait of 2 transport seconds lasts 20 real ms, while NowMs still advances by about
    // 2000.
    explicit ScopedTimeScale(int nRealMs) { SetTimeScale(nRealMs); }
    // The scale is shared by the whole process. Restoring it in the destructor covers a test that
    // leaves early through a failed ASSERT, which would otherwise speed up the tests after it.
    ~ScopedTimeScale() { SetTimeScale(1000); }
};

// Renders a handle as the log prefix does: eight upper-case digits, zero filled. The invalid
// handle comes out as FFFFFFFF.
std::string Hex8(platform::SocketHandle s)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(s));
    return text;
}

// The first captured line that contains fragment.
std::optional<CapturedLine> FindLine(const LogCapture& cap, const std::string& fragment)
{
    // The line is returned as a copy, so it stays valid whatever the capture does next. Callers
    // check has_value before they use it.
    for (const CapturedLine& line : cap.Lines())
        if (line.message.find(fragment) != std::string::npos) return line;
    return std::nullopt;
}

// Counts lines, not occurrences: a line that holds the fragment twice adds one.
int CountLines(const LogCapture& cap, const std::string& fragment)
{
    int n = 0;
    for (const CapturedLine& line : cap.Lines())
        if (line.message.find(fragment) != std::string::npos) ++n;
    return n;
}

// Base for the connect, read, select, close and interrupt tests. Peers are locals of the test
// bodies, so they are already gone when TearDown closes the client side.
class QuroSocketTest : public testing::Test
{
protected:
    // The socket library is started once for the suite and not per test, since on Windows no
    // socket call works before it. The cleanup below balances it.
    static void SetUpTestSuite() { platform::SocketsStartup(); }
    static void TearDownTestSuite() { platform::SocketsCleanup(); }

    void TearDown() override { m_socket.Close(); }

    // A connection to the peer, accepted on the peer's side.
    void ConnectTo(LoopbackPeer& peer, int timeoutSec = 2)
    {
        // Connect can finish before Accept is called because the system completes the handshake
        // for a listening socket by itself. That is why one thread can do both, in this order.
        ASSERT_EQ(1, m_socket.Connect("127.0.0.1", peer.Port(), timeoutSec, 0));
        ASSERT_TRUE(peer.Accept());
    }

    // Each test gets a fresh fixture, so the defaults, the id and the interrupt state never carry
    // over from another test.
    CQuroSocket m_socket;
};

TEST_F(QuroSocketTest, NewObjectIsClosedWithDefaults)
{
    CQuroSocket s;
    EXPECT_FALSE(s.IsOpen());
    EXPECT_EQ(platform::kInvalidSocket, s.m_hSocket.load());
    EXPECT_EQ(10, s.m_nTimeout);
    EXPECT_EQ(5, s.m_nConnectWait);
    EXPECT_EQ(0, s.m_nError);
    EXPECT_EQ(0, s.m_nStatus);
    EXPECT_EQ(0, s.m_nId);
    EXPECT_TRUE(s.m_strHost.IsEmpty());

    // Values that differ from the defaults, so that Init has something to undo: 3 goes back to 10,
    // and 7 and 10054 go back to 0.
    s.m_nTimeout = 3;
    s.m_nId = 7;
    s.m_nError = 10054;
    s.Init();
    EXPECT_EQ(10, s.m_nTimeout);
    EXPECT_EQ(0, s.m_nId);
    EXPECT_EQ(0, s.m_nError);
}

TEST_F(QuroSocketTest, ConnectsToAListeningPeer)
{
    LoopbackPeer peer;
    ASSERT_EQ(1, m_socket.Connect("127.0.0.1", peer.Port(), 3, 0));
    EXPECT_TRUE(m_socket.IsOpen());
    EXPECT_EQ(0, m_socket.m_nStatus);
    EXPECT_EQ(0, m_socket.m_nError);
    EXPECT_STREQ("127.0.0.1", m_socket.m_strHost.Data());
    EXPECT_EQ(peer.Port(), m_socket.m_nPort);
    EXPECT_EQ(3, m_socket.m_nTimeout);
    ASSERT_TRUE(peer.Accept());

    // The connection is blocking again and carries bytes both ways.
    ASSERT_TRUE(peer.Send("ping"));
    // Five zeroed bytes for a read of four: the last stays 0 and ends the string for the
    // comparison below. Read itself is only asked for the four.
    char buffer[5] = {};
    ASSERT_EQ(1, m_socket.Read(buffer, 4, "HEAD", 2));
    EXPECT_STREQ("ping", buffer);
    ASSERT_EQ(1, m_socket.Send("pong", 4));
    EXPECT_EQ("pong", peer.Receive(4));
}

TEST_F(QuroSocketTest, ConnectResolvesHostNames)
{
    LoopbackPeer peer;
    ASSERT_EQ(1, m_socket.Connect("localhost", peer.Port(), 2, 1));
    EXPECT_TRUE(peer.Accept());
}

TEST_F(QuroSocketTest, ConnectWithoutCycleLengthUsesTimeoutAndThenResetsItToTen)
{
    LoopbackPeer peer;
    // A cycle length of 0 means that Connect takes its length from here. Afterwards the field
    // holds 10, not 4, whereas a length passed in stays in the field, as the 3 does in
    // ConnectsToAListeningPeer. A caller that wants another time-out for its reads has to set it
    // after such a connect.
    m_socket.m_nTimeout = 4;
    ASSERT_EQ(1, m_socket.Connect("127.0.0.1", peer.Port(), 0, 0));
    EXPECT_EQ(10, m_socket.m_nTimeout);
}

TEST_F(QuroSocketTest, ConnectOnAnOpenSocketClosesTheOldConnectionFirst)
{
    LoopbackPeer first;
    LoopbackPeer second;
    ConnectTo(first);
    const platform::SocketHandle old = m_socket.GetHandle();
    ASSERT_EQ(1, m_socket.Connect("127.0.0.1", second.Port(), 2, 0));
    EXPECT_TRUE(first.WaitClosedByClient(kDueWaitMs));
    EXPECT_TRUE(second.Accept());
    // The old and new handles are not compared, because the system may give the freed number to
    // the new connection. The proof that the old one was closed is what the first peer saw.
    EXPECT_NE(platform::kInvalidSocket, old);
}

TEST_F(QuroSocketTest, ConnectWithoutHostFailsAtOnce)
{
    LogCapture cap;
    // Stale values, so that the zeros expected below show that Connect clears both fields even
    // when it has no host to try.
    m_socket.m_nStatus = 5;
    m_socket.m_nError = 5;
    EXPECT_EQ(0, m_socket.Connect(nullptr, 80, 1, 0));
    EXPECT_EQ(0, m_socket.Connect("", 80, 1, 0));
    EXPECT_EQ(0, m_socket.m_nStatus);
    EXPECT_EQ(0, m_socket.m_nError);
    EXPECT_FALSE(m_socket.IsOpen());
    EXPECT_TRUE(cap.Lines().empty());
}

TEST_F(QuroSocketTest, RefusedConnectionEndsEveryCycleAtOnceWithStatusTwo)
{
    // Real time, so that a loaded machine stays far below one cycle.
    uint16_t port;
    {
        // The peer lives only in this block. Its port is closed again before the connect, so the
        // system refuses the connection instead of leaving it unanswered.
        LoopbackPeer gone;
        port = gone.Port();
    }
    LogCapture cap;
    // The id appears in the second bracket of the log line, hence the "][4]" in the expected text.
    m_socket.m_nId = 4;
    const int64_t start = NowMs();
    EXPECT_EQ(0, m_socket.Connect("127.0.0.1", port, 10, 0));
    // Five 10-second cycles would take 50 seconds; a refusal ends each one at once, all of them
    // within the first.
    EXPECT_LT(NowMs() - start, 10000);
    EXPECT_FALSE(m_socket.IsOpen());
    EXPECT_EQ(2, m_socket.m_nStatus);
    const std::string expected = "][4] FAIL[127.0.0.1, " + std::to_string(port) + "] ERROR[";
    const std::optional<CapturedLine> line = FindLine(cap, expected);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(LOG_ERROR, line->level);
    EXPECT_EQ("CQuroSocket::Connect", line->function);
    // The number behind the comma is the status, 2 for a refusal. The error code in front of it is
    // left out of the comparison.
    EXPECT_NE(std::string::npos, line->message.find(", 2]")) << line->message;
}

TEST_F(QuroSocketTest, SilentServerFailsAfterAllCyclesWithStatusOne)
{
    ScopedTimeScale scale(10);
    // A backlog of 0 holds one connection that is never accepted; the next one gets no answer.
    LoopbackPeer peer(0);
    // Takes the single place in the backlog. It has to stay open until the connect under test has
    // failed, so it is closed only at the end.
    const platform::SocketHandle filler = platform::SocketConnectLoopback(peer.Port());
    ASSERT_NE(platform::kInvalidSocket, filler);

    LogCapture cap;
    m_socket.m_nConnectWait = 3;
    const int64_t start = NowMs();
    EXPECT_EQ(0, m_socket.Connect("127.0.0.1", peer.Port(), 2, 0));
    // Three cycles of 2 seconds are 6000 ms on the transport clock, about 60 ms in real time. The
    // 50 ms of tolerance are half a real millisecond at this scale.
    EXPECT_GE(NowMs() - start, 3 * 2000 - 50);
    EXPECT_EQ(1, m_socket.m_nStatus);
    // A non-blocking connect still under way is reported as "would block" on Windows and as "in
    // progress" on POSIX systems, so either is accepted.
    EXPECT_TRUE(m_socket.m_nError == platform::kSockWouldBlock ||
                m_socket.m_nError == platform::kSockInProgress)
        << m_socket.m_nError;
    EXPECT_TRUE(cap.Contains("FAIL[127.0.0.1, " + std::to_string(peer.Port()) + "] ERROR[" +
                             std::to_string(m_socket.m_nError) + ", 1]"));
    EXPECT_FALSE(m_socket.IsOpen());
    platform::SocketClose(filler);
}

TEST_F(QuroSocketTest, AllOnesAddressGoesThroughNameResolution)
{
    // inet_addr cannot tell 255.255.255.255 from bad text; the look-up then yields it.
    uint32_t address = 0;
    ASSERT_TRUE(platform::SocketResolve("255.255.255.255", &address));
    EXPECT_EQ(0xFFFFFFFFu, address);

    LogCapture cap;
    // The address resolves but no TCP connection to it can be made. The missing INET ERROR line
    // together with a non-zero error places the failure in the connect, behind the look-up.
    EXPECT_EQ(0, m_socket.Connect("255.255.255.255", 80, 1, 0));
    EXPECT_FALSE(m_socket.IsOpen());
    EXPECT_FALSE(cap.Contains("INET ERROR"));
    EXPECT_NE(0, m_socket.m_nError);
}

TEST_F(QuroSocketTest, UnknownHostLogsTheResolutionError)
{
    LogCapture cap;
    EXPECT_EQ(0, m_socket.Connect("no-such-host.invalid", 4321, 1, 0));
    EXPECT_FALSE(m_socket.IsOpen());
    // Resolvers differ in how they report an unknown name, so any code from host-not-found to
    // no-data passes.
    EXPECT_GE(m_socket.m_nError, platform::kSockHostNotFound);
    EXPECT_LE(m_socket.m_nError, platform::kSockNoData);
    const std::optional<CapturedLine> line =
        FindLine(cap, "INET ERROR IP[no-such-host.invalid] PORT[4321] [ERROR: ");
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(LOG_ERROR, line->level);
}

TEST_F(QuroSocketTest, ReadCollectsPiecesIntoOneExactRead)
{
    LoopbackPeer peer;
    ConnectTo(peer);
    const std::string message(52, 'H');
    // Sending from a second thread lets the pieces arrive while Read is already waiting, so one
    // call has to go back for more.
    std::thread sender([&] { peer.SendInPieces(message, {10, 20}, 20); });
    // One byte more than the message, zeroed, so that the buffer can be compared as a
    // NUL-terminated string.
    char buffer[53] = {};
    EXPECT_EQ(1, m_socket.Read(buffer, 52, "HEAD", 2));
    sender.join();
    EXPECT_EQ(52, m_socket.m_nReceived);
    EXPECT_EQ(message, std::string(buffer));
}

TEST_F(QuroSocketTest, ReadStopsAtTheRequestedLength)
{
    LoopbackPeer peer;
    ConnectTo(peer);
    ASSERT_TRUE(peer.Send("abcdefgh"));
    char buffer[8] = {};
    // All eight bytes may arrive in one receive. The five that were not asked for must be kept and
    // handed to the next read in order.
    ASSERT_EQ(1, m_socket.Read(buffer, 3, "HEAD", 2));
    EXPECT_EQ("abc", std::string(buffer, 3));
    ASSERT_EQ(1, m_socket.Read(buffer, 5, "BODY", 4));
    EXPECT_EQ("defgh", std::string(buffer, 5));
}

TEST_F(QuroSocketTest, PeerClosingMidReadFailsWithStatusTwo)
{
    LoopbackPeer peer;
    ConnectTo(peer);
    ASSERT_TRUE(peer.Send(std::string(10, 'x')));
    peer.Close();
    LogCapture cap;
    char buffer[52];
    EXPECT_EQ(0, m_socket.Read(buffer, 52, "HEAD", 2));
    // A failed read still tells how far it got: 10 of 52 bytes. Status 2 marks a closed
    // connection, where a time-out leaves 1.
    EXPECT_EQ(10, m_socket.m_nReceived);
    EXPECT_EQ(2, m_socket.m_nStatus);
    const std::optional<CapturedLine> line = FindLine(cap, "RECV FAIL [SOCKET CLOSED]");
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ("[" + Hex8(m_socket.GetHandle()) + "] RECV FAIL [SOCKET CLOSED]", line->message);
    EXPECT_EQ(LOG_TRACE, line->level);
}

TEST_F(QuroSocketTest, ResetMidReadFailsWithConnReset)
{
    if (!LoopbackPeer::ResetIsReported())
        GTEST_SKIP() << "this platform reports a reset connection as an orderly close";
    LoopbackPeer peer;
    ConnectTo(peer);
    ASSERT_TRUE(peer.Send(std::string(10, 'x')));
    // Gives the ten bytes time to arrive before the reset. A reset may still discard what was not
    // yet read, so the log line may count 10 bytes or 0.
    platform::SleepMs(20);
    peer.Reset();
    LogCapture cap;
    char buffer[52];
    EXPECT_EQ(0, m_socket.Read(buffer, 52, "HEAD", 2));
    EXPECT_EQ(platform::kSockConnReset, m_socket.m_nError);
    EXPECT_TRUE(cap.Contains("] RECV FAIL 10, 10054") || cap.Contains("] RECV FAIL 0, 10054"));
}

TEST_F(QuroSocketTest, SilentPeerTimesOutWithOneLinePerWait)
{
    ScopedTimeScale scale(10);
    LoopbackPeer peer;
    ConnectTo(peer, 3);
    LogCapture cap;
    char buffer[52];
    EXPECT_EQ(0, m_socket.Read(buffer, 52, "HEAD", 2));

    const std::string prefix = "[" + Hex8(m_socket.GetHandle()) + "] ";
    const std::optional<CapturedLine> wait = FindLine(cap, "TIMEOUT CNT=");
    ASSERT_TRUE(wait.has_value());
    // The two 3s behind T and MT come from the connect's time-out of 3, and "HEAD" and 2 are the
    // last arguments of Read. CNT is the time waited so far, so a second wait would log 6.
    EXPECT_EQ(prefix + "TIMEOUT CNT=3, T=3, MT=3, HEAD COUNT:2", wait->message);
    EXPECT_EQ(LOG_TRACE, wait->level);
    // The deadline is checked before each 3-second wait: the read ends after one or two waits.
    const int waits = CountLines(cap, "TIMEOUT CNT=");
    // When the first wait ends a shade before the deadline, time is still left and a second full
    // wait follows. The closing line then says 6 instead of 3, which is why its text is built from
    // the count.
    ASSERT_TRUE(waits == 1 || waits == 2) << waits;
    const std::optional<CapturedLine> end =
        FindLine(cap, "] TIMEOUT " + std::to_string(3 * waits) + " [HEAD]");
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(prefix + "TIMEOUT " + std::to_string(3 * waits) + " [HEAD]", end->message);
    EXPECT_EQ(LOG_ERROR, end->level);
}

TEST_F(QuroSocketTest, ReadWithoutSocketLogsInvalidSocket)
{
    LogCapture cap;
    m_socket.m_nId = 9;
    char buffer[4];
    EXPECT_EQ(0, m_socket.Read(buffer, 4, "BODY", 4));
    EXPECT_TRUE(cap.Has("[FFFFFFFF][9] INVALID_SOCKET [BODY]"));
}

TEST_F(QuroSocketTest, SelectReportsBitsAndStatus)
{
    ScopedTimeScale scale(10);
    // Each failing case returns 0, so only m_nStatus tells them apart: 2 without a socket, 0xF000
    // for mode 0, 1 for a time-out.
    EXPECT_EQ(0, m_socket.Select(1, 1));
    EXPECT_EQ(2, m_socket.m_nStatus); // no socket

    LoopbackPeer peer;
    ConnectTo(peer);
    m_socket.m_nStatus = 0;
    EXPECT_EQ(0, m_socket.Select(0, 1));
    EXPECT_EQ(0xF000, m_socket.m_nStatus); // asked for nothing

    EXPECT_EQ(0, m_socket.Select(1, 1));
    EXPECT_EQ(1, m_socket.m_nStatus); // timed out

    // A fresh connection has room in its send buffer, so it is writable at once.
    EXPECT_EQ(2, m_socket.Select(2, 1));
    ASSERT_TRUE(peer.Send("x"));
    EXPECT_EQ(1, m_socket.Select(1, 1));
    // Modes and results are bits, 1 for readable and 2 for writable. The byte from the peer has
    // not been read, so both hold and the result is 1 + 2 = 3.
    EXPECT_EQ(3, m_socket.Select(3, 1));
}

// Counts the waits and receives that reads make on a real connection.
class ReceiveCountingSocket : public CQuroSocket
{
public:
    int Select(int mode, int seconds, platform::SocketHandle s = platform::kInvalidSocket) override
    {
        // Waits for writability alone are left out, so the count speaks of reads only.
        if (mode & 1) ++m_nWaits;
        return CQuroSocket::Select(mode, seconds, s);
    }
    int RecvBytes(char* buffer, int n) override
    {
        // Records the size asked for, not the size received. This shows whether a receive filled
        // the socket's own buffer or went straight to the caller.
        m_asked.push_back(n);
        return CQuroSocket::RecvBytes(buffer, n);
    }
    int m_nWaits = 0;
    std::vector<int> m_asked;
};

class QuroSocketReceiveTest : public QuroSocketTest
{
protected:
    // The tests of this fixture connect m_counting and leave the inherited m_socket closed, so
    // this replaces the base's TearDown.
    void TearDown() override { m_counting.Close(); }
    void ConnectCounting(LoopbackPeer& peer)
    {
        ASSERT_EQ(1, m_counting.Connect("127.0.0.1", peer.Port(), 2, 0));
        ASSERT_TRUE(peer.Accept());
        m_counting.m_nWaits = 0; // the connect's own waits are not the reads'
    }
    // Waits until the bytes the peer sent have all arrived, so that one receive can take them.
    void WaitReadable(int expectedBytes)
    {
        // Polls for up to 200 times 5 ms, about a second. Without this wait a receive could catch
        // only part of the bytes, and the exact counts of waits and receives would vary from run
        // to run.
        for (int i = 0; i < 200; ++i)
        {
            if (platform::SocketBytesWaiting(m_counting.GetHandle()) >= expectedBytes) return;
            platform::SleepMs(5);
        }
        FAIL() << "the peer's bytes did not arrive";
    }
    ReceiveCountingSocket m_counting;
};

TEST_F(QuroSocketReceiveTest, OneReceiveServesTheReadsOfAWholeBurst)
{
    LoopbackPeer peer;
    ConnectCounting(peer);
    std::string burst;
    // Three messages of a 52-byte head in lower case and a 100-byte body in upper case ('a' - 32
    // is 'A'), 456 bytes in all. Each part has its own letter, so a read that starts at the wrong
    // place is noticed.
    for (char c : {'a', 'b', 'c'})
        burst += std::string(52, c) + std::string(100, static_cast<char>(c - 32));
    ASSERT_TRUE(peer.Send(burst));
    WaitReadable(static_cast<int>(burst.size()));

    char buffer[100];
    for (char c : {'a', 'b', 'c'})
    {
        ASSERT_EQ(1, m_counting.Read(buffer, 52, "HEAD", 2));
        EXPECT_EQ(std::string(52, c), std::string(buffer, 52));
        ASSERT_EQ(1, m_counting.Read(buffer, 100, "BODY", 4));
        EXPECT_EQ(std::string(100, static_cast<char>(c - 32)), std::string(buffer, 100));
        // The count is that of the last read, not of the 456 bytes the system delivered.
        EXPECT_EQ(100, m_counting.m_nReceived);
    }
    // Six reads cost one wait and one receive. The receive asked for a whole buffer although the
    // first read wanted only 52 bytes.
    EXPECT_EQ(1, m_counting.m_nWaits);
    ASSERT_EQ(1u, m_counting.m_asked.size());
    EXPECT_EQ(CQuroSocket::kReceiveBufferSize, m_counting.m_asked[0]);
    EXPECT_EQ(0, m_counting.Buffered());
}

TEST_F(QuroSocketReceiveTest, AReadinessFoundByAWaitIsNotWaitedForAgain)
{
    LoopbackPeer peer;
    ConnectCounting(peer);
    ASSERT_TRUE(peer.Send(std::string(52, 'h')));
    WaitReadable(52);
    ASSERT_EQ(1, m_counting.Select(1, 2) & 1); // the poll client's wait for the next message
    char buffer[52];
    ASSERT_EQ(1, m_counting.Read(buffer, 52, "HEAD", 2));
    EXPECT_EQ(1, m_counting.m_nWaits);
    EXPECT_EQ(1u, m_counting.m_asked.size());
}

TEST_F(QuroSocketReceiveTest, ALargeRestGoesStraightToTheCallerBehindWhatWasBuffered)
{
    LoopbackPeer peer;
    ConnectCounting(peer);
    // The letters repeat every 23 bytes, a period that does not fit the usual power-of-two block
    // sizes, so a lost, doubled or misplaced block changes the text.
    std::string body(200000, '\0');
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>('A' + i % 23);
    // One receive takes all 1052 bytes: the head goes to the caller and the first 1000 bytes of
    // the body stay buffered.
    ASSERT_TRUE(peer.Send(std::string(52, 'h') + body.substr(0, 1000)));
    WaitReadable(1052);
    char head[52];
    ASSERT_EQ(1, m_counting.Read(head, 52, "HEAD", 2));
    EXPECT_EQ(1000, m_counting.Buffered());

    // The other 199000 bytes may exceed what the connection can hold, so they are sent from a
    // thread while the read below drains them. That read has to place the buffered 1000 bytes in
    // front.
    std::thread sender([&] { peer.Send(body.substr(1000)); });
    std::string got(body.size(), '\0');
    ASSERT_EQ(1, m_counting.Read(&got[0], static_cast<int>(got.size()), "BODY", 4));
    sender.join();
    EXPECT_EQ(body, got);
    EXPECT_EQ(0, m_counting.Buffered());
    // After the first fill every receive asked for the rest of the body, not for a buffer's worth.
    for (size_t i = 1; i < m_counting.m_asked.size(); ++i)
        EXPECT_GE(m_counting.m_asked[i], CQuroSocket::kReceiveBufferSize / 2) << i;
}

TEST_F(QuroSocketReceiveTest, BytesOfAClosedConnectionAreNotReadOnTheNext)
{
    LoopbackPeer first;
    ConnectCounting(first);
    // The second half is never read on this connection. If it outlived the reconnect, the read
    // from the second peer would return 'x' instead of 'n'.
    ASSERT_TRUE(first.Send(std::string(52, 'o') + std::string(52, 'x')));
    WaitReadable(104);
    char buffer[52];
    ASSERT_EQ(1, m_counting.Read(buffer, 52, "HEAD", 2));
    ASSERT_EQ(52, m_counting.Buffered());

    LoopbackPeer second;
    ConnectCounting(second); // Connect closes the old connection first
    EXPECT_EQ(0, m_counting.Buffered());
    ASSERT_TRUE(second.Send(std::string(52, 'n')));
    ASSERT_EQ(1, m_counting.Read(buffer, 52, "HEAD", 2));
    EXPECT_EQ(std::string(52, 'n'), std::string(buffer, 52));
    m_counting.Close();
    EXPECT_EQ(0, m_counting.Buffered());
}

TEST_F(QuroSocketReceiveTest, APeerThatClosesBehindBufferedBytesFailsOnlyTheReadThatNeedsMore)
{
    LoopbackPeer peer;
    ConnectCounting(peer);
    ASSERT_TRUE(peer.Send(std::string(52, 'h') + std::string(10, 'b')));
    WaitReadable(62);
    peer.Close();
    char buffer[52];
    // The peer has already closed, yet the head succeeds because its 52 bytes are there. The next
    // read gets the remaining 10, needs 42 more and only then reports the close.
    ASSERT_EQ(1, m_counting.Read(buffer, 52, "HEAD", 2));
    LogCapture cap;
    EXPECT_EQ(0, m_counting.Read(buffer, 52, "BODY", 4));
    EXPECT_EQ(10, m_counting.m_nReceived);
    EXPECT_EQ(2, m_counting.m_nStatus);
    EXPECT_TRUE(FindLine(cap, "RECV FAIL [SOCKET CLOSED]").has_value());
}

// Records what Send hands to the system; scripted results replace the real send.
class CountingSocket : public CQuroSocket
{
public:
    struct Result
    {
        int rc;    // < 0 failure, 0 nothing sent, > 0 bytes taken (capped at the chunk)
        int error; // last error left behind
    };

    // Scripted results never reach the peer. Once the script is empty the real send takes over, so
    // a test can let a transfer finish after some staged failures.
    int SendBytes(const char* buffer, int n) override
    {
        m_sizes.push_back(n);
        if (m_script.empty()) return CQuroSocket::SendBytes(buffer, n);
        // Taken as a copy, because the erase below would leave a reference dangling.
        const Result r = m_script.front();
        // With m_bRepeatLast set, the final entry stays and answers every later send.
        if (m_script.size() > 1 || !m_bRepeatLast) m_script.erase(m_script.begin());
        // Set as the last step before returning, for successes too, so that the caller finds the
        // scripted error and not one left by an earlier call.
        platform::SocketSetLastError(r.error);
        return r.rc > n ? n : r.rc;
    }

    std::vector<int> m_sizes;
    std::vector<Result> m_script;
    bool m_bRepeatLast = false;
};

class QuroSocketSendTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { platform::SocketsStartup(); }
    static void TearDownTestSuite() { platform::SocketsCleanup(); }

    void SetUp() override
    {
        ASSERT_EQ(1, m_socket.Connect("127.0.0.1", m_peer.Port(), 2, 0));
        ASSERT_TRUE(m_peer.Accept());
    }
    void TearDown() override { m_socket.Close(); }

    LoopbackPeer m_peer;
    CountingSocket m_socket;
};

TEST_F(QuroSocketSendTest, SendCutsIntoChunksOf2048)
{
    std::string data(5000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    ASSERT_EQ(1, m_socket.Send(data.data(), static_cast<int>(data.size())));
    // 2048 + 2048 + 904 = 5000: a full chunk while enough is left, then the rest.
    EXPECT_EQ((std::vector<int>{2048, 2048, 904}), m_socket.m_sizes);
    EXPECT_EQ(data, m_peer.Receive(data.size()));
}

TEST_F(QuroSocketSendTest, PartialSendsContinueBehindTheLastByteTaken)
{
    // The first send is offered 2048 bytes and takes 1000, which leaves 4000. The second takes
    // 2048 and leaves 1952. The third is offered those 1952, and its scripted 2048 is capped to
    // them.
    m_socket.m_script = {{1000, 0}, {2048, 0}, {2048, 0}};
    ASSERT_EQ(1, m_socket.Send(std::string(5000, 'a').data(), 5000));
    EXPECT_EQ((std::vector<int>{2048, 2048, 1952}), m_socket.m_sizes);
}

TEST_F(QuroSocketSendTest, EmptySendSucceedsWithoutSending)
{
    // A length of zero or below counts as done: success, with no call to the system.
    EXPECT_EQ(1, m_socket.Send("", 0));
    EXPECT_EQ(1, m_socket.Send("x", -3));
    EXPECT_TRUE(m_socket.m_sizes.empty());
}

TEST_F(QuroSocketSendTest, SendWithoutSocketFailsSilently)
{
    m_socket.Close();
    LogCapture cap;
    // Unlike Read, which logs INVALID_SOCKET in this state, Send returns 0 and writes no line.
    EXPECT_EQ(0, m_socket.Send("abc", 3));
    EXPECT_TRUE(m_socket.m_sizes.empty());
    EXPECT_TRUE(cap.Lines().empty());
}

TEST_F(QuroSocketSendTest, FailedSendLogsTheUnsentLength)
{
    // The first chunk is taken and the second fails, so the line reports 5000 - 2048 = 2952 bytes
    // unsent.
    m_socket.m_script = {{2048, 0}, {-1, platform::kSockConnReset}};
    LogCapture cap;
    EXPECT_EQ(0, m_socket.Send(std::string(5000, 'a').data(), 5000));
    EXPECT_EQ(platform::kSockConnReset, m_socket.m_nError);
    EXPECT_TRUE(cap.Has("[" + Hex8(m_socket.GetHandle()) + "] Send Fail <Code:0, Length:2952>"));
}

TEST_F(QuroSocketSendTest, WouldBlockWaitsForTheSocketWithinTheSendTimeout)
{
    // A would-block that clears (with 0 or -1 from the send) goes on with the same bytes.
    m_socket.m_script = {{0, platform::kSockWouldBlock}, {-1, platform::kSockWouldBlock}};
    LogCapture cap;
    EXPECT_EQ(1, m_socket.Send("abc", 3));
    // Two scripted would-blocks and then the real send, each offered the same 3 bytes. The peer
    // therefore receives "abc" once.
    EXPECT_EQ((std::vector<int>{3, 3, 3}), m_socket.m_sizes);
    EXPECT_EQ("abc", m_peer.Receive(3));
    EXPECT_TRUE(cap.Lines().empty());

    // One that never clears fails once the send time-out (2 "seconds" of 20 ms) has passed.
    ScopedTimeScale scale(20);
    m_socket.m_sizes.clear();
    m_socket.m_script = {{-1, platform::kSockWouldBlock}};
    // Every attempt now answers would-block. The time-out of 2 comes from the connect in SetUp, so
    // the send should give up after 2000 ms on the transport clock, 40 ms in real time.
    m_socket.m_bRepeatLast = true;
    const int64_t start = NowMs();
    EXPECT_EQ(0, m_socket.Send("abc", 3));
    EXPECT_GE(NowMs() - start, 2000);
    EXPECT_TRUE(cap.Has("[" + Hex8(m_socket.GetHandle()) + "] Send Wait Fail <Code:1, Length:3>"));
}

TEST_F(QuroSocketSendTest, ZeroSentWithAnotherErrorFailsWithALine)
{
    m_socket.m_script = {{0, platform::kSockShutDown}};
    LogCapture cap;
    EXPECT_EQ(0, m_socket.Send("abc", 3));
    // Sending nothing is retried only for would-block. Any other error ends the Send after this
    // one attempt.
    EXPECT_EQ(1u, m_socket.m_sizes.size());
    const std::optional<CapturedLine> line = FindLine(cap, "Send");
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(LOG_ERROR, line->level);
    EXPECT_EQ("CQuroSocket::Send", line->function);
}

TEST_F(QuroSocketTest, CloseReportsWhetherASocketWasOpen)
{
    EXPECT_EQ(0, m_socket.Close());
    LoopbackPeer peer;
    ConnectTo(peer);
    EXPECT_EQ(1, m_socket.Close());
    EXPECT_FALSE(m_socket.IsOpen());
    EXPECT_TRUE(peer.WaitClosedByClient(kDueWaitMs));
    EXPECT_EQ(0, m_socket.Close());
}

TEST_F(QuroSocketTest, InterruptFromAnotherThreadEndsAReadAtOnce)
{
    LoopbackPeer peer;
    ConnectTo(peer, 30);
    std::thread other(
        [&]
        {
            platform::SleepMs(50);
            // Returns 1 because a socket was open to interrupt. After the Close further down the
            // same call returns 0.
            EXPECT_EQ(1, m_socket.Interrupt());
        });
    const uint32_t start = platform::TickCount();
    char buffer[52];
    EXPECT_EQ(0, m_socket.Read(buffer, 52, "HEAD", 2));
    // Real ticks, since kPromptMs is real time. The unsigned subtraction stays right even if the
    // counter wraps in between.
    const uint32_t spent = platform::TickCount() - start;
    other.join();
    EXPECT_LT(spent, kPromptMs); // the read would otherwise wait 30 seconds
    // The handle stays with its owner until the owner closes it.
    EXPECT_TRUE(m_socket.IsOpen());
    EXPECT_EQ(1, m_socket.Close());
    EXPECT_EQ(0, m_socket.Interrupt());
}

TEST_F(QuroSocketTest, InterruptEndsAConnectInProgress)
{
    LoopbackPeer peer(0);
    const platform::SocketHandle filler = platform::SocketConnectLoopback(peer.Port());
    ASSERT_NE(platform::kInvalidSocket, filler);
    // Ends the helper's loop if it never gets a 1. An interrupt made before the socket exists
    // returns 0 but stays in force, so the connect may fail without ever offering a socket to
    // interrupt.
    std::atomic<bool> done{false};
    std::thread other(
        [&]
        {
            // Until the connect has its socket there is nothing to interrupt.
            while (!done && m_socket.Interrupt() == 0)
                platform::SleepMs(5);
        });
    const uint32_t start = platform::TickCount();
    EXPECT_EQ(0, m_socket.Connect("127.0.0.1", peer.Port(), 30, 0));
    const uint32_t spent = platform::TickCount() - start;
    // Has to come before the join, which could otherwise wait forever on the loop.
    done = true;
    other.join();
    EXPECT_LT(spent, kPromptMs); // five 30-second cycles otherwise
    EXPECT_FALSE(m_socket.IsOpen());
    platform::SocketClose(filler);
}
TEST_F(QuroSocketTest, AnInterruptBeforeTheConnectStaysInForce)
{
    // A stop that finds no socket yet must still end the connection attempt that follows it.
    LoopbackPeer peer;
    // Returns 0 because no socket was there, yet the request is remembered, as the next line
    // shows.
    EXPECT_EQ(0, m_socket.Interrupt());
    EXPECT_TRUE(m_socket.IsInterrupted());
    const uint32_t start = platform::TickCount();
    EXPECT_EQ(0, m_socket.Connect("127.0.0.1", peer.Port(), 30, 0));
    EXPECT_LT(platform::TickCount() - start, kPromptMs); // five 30-second cycles otherwise
    EXPECT_FALSE(m_socket.IsOpen());
    EXPECT_FALSE(peer.Accept(200)) << "no connection reached the peer";
    // The failed Connect did not use up the interrupt. Only after this call does the same connect
    // succeed.
    m_socket.ClearInterrupt();
    EXPECT_EQ(1, m_socket.Connect("127.0.0.1", peer.Port(), 30, 0));
    EXPECT_TRUE(peer.Accept());
    EXPECT_EQ(1, m_socket.Close());
}
} // namespace
