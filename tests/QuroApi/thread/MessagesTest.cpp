/*
 * Exercises window messages and thread queues through real threads. The test's own thread creates
 * the fixture's window and so owns it, and other threads send or post to it. A send blocks its
 * caller until the owner looks at its queue, so the tests pump before they join a sender, unless
 * the send is meant to stay unanswered. Handled messages land in the shared SeenLog, whose order
 * and thread ids are then checked. Later tests cover sends that a stop flag ends early, and
 * procedures that discard or pump while a message is being handled.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "MessageTestSupport.h"
#include "TestTimes.h"

namespace
{
class WindowMessages : public testing::Test
{
protected:
    void SetUp() override
    {
        // The log outlives a single test; without this, the size checks would also count what an
        // earlier test recorded.
        SeenLog::Clear();
        m_window = platform::CreateMessageWindow(&RecordingProc);
        ASSERT_NE(m_window, nullptr);
        ASSERT_TRUE(platform::IsWindowAlive(m_window));
    }
    void TearDown() override
    {
        // Null after a failed creation, or when a test has destroyed the window itself and cleared
        // the handle.
        if (m_window) platform::DestroyMessageWindow(m_window);
        // Nothing of one test may wait in the queue of the next.
        platform::PumpWaitingMessages(0);
    }

    platform::WindowHandle m_window = nullptr;
};
} // namespace

TEST_F(WindowMessages, SendFromAnotherThreadRunsOnTheOwnerAndReturnsTheResult)
{
    std::atomic<bool> done{false};
    // Needs no atomic: it is read only after the join, which orders the sender's write before the
    // read.
    intptr_t result = 0;
    std::thread sender(
        [&]
        {
            result = platform::SendWindowMessage(m_window, kTestMsg, 21, 0);
            done = true;
        });
    // Must come before the join: the sender is blocked in its send until this thread pumps, and
    // joining first would leave both waiting.
    EXPECT_TRUE(PumpUntil(done));
    sender.join();
    EXPECT_EQ(result, 42);
    const auto seen = SeenLog::All();
    ASSERT_EQ(seen.size(), 1u);
    // The procedure ran on the thread that owns the window, not on the one that sent.
    EXPECT_EQ(seen[0].threadId, platform::ThreadId());
    EXPECT_EQ(seen[0].message, kTestMsg);
}

TEST_F(WindowMessages, SendToOwnWindowCallsTheProcedureAtOnce)
{
    // Nothing pumps here: a send to a window of the calling thread has to run the procedure
    // directly, as no one else could answer it. The expected answer is twice the wParam, here 5
    // giving 10.
    EXPECT_EQ(platform::SendWindowMessage(m_window, kTestMsg, 5, 0), 10);
    EXPECT_EQ(SeenLog::All().size(), 1u);
}

TEST_F(WindowMessages, SentMessageIsHandledBeforeOnePostedEarlier)
{
    std::atomic<bool> posted{false};
    std::atomic<bool> done{false};
    std::thread other(
        [&]
        {
            platform::PostWindowMessage(m_window, kTestMsg, 1, 0);
            posted = true;
            platform::SendWindowMessage(m_window, kTestMsg, 2, 0);
            done = true;
        });
    ASSERT_TRUE(WaitForFlag(posted));
    // The flag is raised before the send begins, so it proves only that the post is queued; the
    // pause covers the gap.
    platform::SleepMs(200); // the send is queued by now
    platform::ThreadMessage msg;
    // The peek runs the waiting send (wParam 2) inside the call and then hands out the post
    // (wParam 1), which is only recorded at the dispatch below. That is why the log reads 2, 1.
    ASSERT_TRUE(platform::PeekThreadMessage(msg, true));
    EXPECT_EQ(msg.wParam, 1u);
    EXPECT_EQ(msg.window, m_window);
    platform::DispatchThreadMessage(msg, false);
    EXPECT_TRUE(WaitForFlag(done));
    other.join();

    const auto seen = SeenLog::All();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].wParam, 2u);
    EXPECT_EQ(seen[1].wParam, 1u);
}

// Each thread sends to the other's window while the other does the same: both get their answer.
TEST_F(WindowMessages, TwoThreadsSendingToEachOtherBothComplete)
{
    std::atomic<platform::WindowHandle> otherWindow{nullptr};
    std::atomic<bool> go{false};
    std::atomic<bool> otherDone{false};
    std::atomic<bool> testDone{false};
    intptr_t otherResult = 0;
    std::thread other(
        [&]
        {
            platform::WindowHandle window = platform::CreateMessageWindow(&RecordingProc);
            otherWindow = window;
            // Holds this thread back until the test is about to send too, so that the two sends
            // are likely to overlap.
            WaitForFlag(go);
            otherResult = platform::SendWindowMessage(m_window, kTestMsg, 3, 0);
            otherDone = true;
            // Its own send may be answered first. It must keep pumping until the test has its
            // answer, or the test's send would find the window gone and return 0 instead of 8.
            PumpUntil(testDone);
            platform::DestroyMessageWindow(window);
        });
    while (!otherWindow.load())
        platform::SleepMs(1);
    go = true;
    const intptr_t mine = platform::SendWindowMessage(otherWindow, kTestMsg, 4, 0);
    testDone = true;
    // The other thread's send may still be waiting for this one, so pump until it is answered
    // before joining.
    EXPECT_TRUE(PumpUntil(otherDone));
    other.join();
    EXPECT_EQ(mine, 8);
    EXPECT_EQ(otherResult, 6);
}

TEST_F(WindowMessages, DestroyedWindowTakesNoMoreMessages)
{
    ASSERT_TRUE(platform::DestroyMessageWindow(m_window));
    EXPECT_FALSE(platform::IsWindowAlive(m_window));
    EXPECT_FALSE(platform::DestroyMessageWindow(m_window));
    EXPECT_FALSE(platform::PostWindowMessage(m_window, kTestMsg, 1, 0));
    EXPECT_EQ(platform::SendWindowMessage(m_window, kTestMsg, 1, 0), 0);
    EXPECT_FALSE(platform::IsWindowAlive(nullptr));
    EXPECT_TRUE(SeenLog::All().empty());
    // Keeps TearDown from destroying the window again.
    m_window = nullptr;
}

TEST_F(WindowMessages, WindowAndQueueOfAnEndedThreadAreGone)
{
    platform::WindowHandle window = nullptr;
    uint32_t threadId = 0;
    std::thread owner(
        [&]
        {
            window = platform::CreateMessageWindow(&RecordingProc);
            // The thread ends here without destroying its window; the end of the thread alone has
            // to retire both window and queue.
            threadId = platform::ThreadId();
        });
    owner.join();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(platform::IsWindowAlive(window));
    EXPECT_FALSE(platform::PostWindowMessage(window, kTestMsg, 1, 0));
    EXPECT_EQ(platform::SendWindowMessage(window, kTestMsg, 1, 0), 0);
    EXPECT_FALSE(platform::PostThreadMessageTo(threadId, kTestMsg, 1, 0));
    EXPECT_FALSE(platform::PostQuitTo(threadId));
}

// The owner ends without ever looking at its queue while a send to its window is pending.
TEST_F(WindowMessages, PendingSendReturnsZeroWhenTheOwnerEnds)
{
    std::atomic<platform::WindowHandle> window{nullptr};
    std::atomic<bool> sending{false};
    std::thread owner(
        [&]
        {
            window = platform::CreateMessageWindow(&RecordingProc);
            // The flag comes just before the send, so the pause after it lets the send reach the
            // queue while this thread is still alive.
            WaitForFlag(sending);
            platform::SleepMs(100);
        });
    while (!window.load())
        platform::SleepMs(1);
    sending = true;
    EXPECT_EQ(platform::SendWindowMessage(window, kTestMsg, 9, 0), 0);
    owner.join();
    EXPECT_TRUE(SeenLog::All().empty());
}

TEST_F(WindowMessages, PumpCountsSentAndPostedMessages)
{
    EXPECT_EQ(platform::PumpWaitingMessages(20), 0);

    ASSERT_TRUE(platform::PostWindowMessage(m_window, kTestMsg, 1, 0));
    ASSERT_TRUE(platform::PostWindowMessage(m_window, kTestMsg, 2, 0));
    std::atomic<bool> done{false};
    std::thread sender(
        [&]
        {
            platform::SendWindowMessage(m_window, kTestMsg, 3, 0);
            done = true;
        });
    int dispatched = 0;
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 gives
    // 32.
    const uint32_t start = platform::TickCount();
    // The send may arrive during any of these pumps, so the counts are summed: two posts and one
    // send make 3.
    while (!done && platform::TickCount() - start < 5000)
        dispatched += platform::PumpWaitingMessages(5);
    sender.join();
    EXPECT_EQ(dispatched, 3);
    EXPECT_EQ(SeenLog::All().size(), 3u);
}

TEST_F(WindowMessages, ThreadQueuePeekGetAndLoop)
{
    const uint32_t self = platform::ThreadId();
    ASSERT_TRUE(platform::PostThreadMessageTo(self, kTestMsg, 11, 0));
    platform::ThreadMessage msg;
    // Without removal the message stays first.
    ASSERT_TRUE(platform::PeekThreadMessage(msg, false));
    ASSERT_TRUE(platform::PeekThreadMessage(msg, false));
    EXPECT_EQ(msg.window, nullptr);
    EXPECT_EQ(msg.wParam, 11u);
    // Returns 1 for an ordinary message and removes it, so the next peek finds the queue empty.
    EXPECT_EQ(platform::GetThreadMessage(msg), 1);
    EXPECT_EQ(msg.message, kTestMsg);
    EXPECT_FALSE(platform::PeekThreadMessage(msg, false));

    ASSERT_TRUE(platform::PostQuitTo(self));
    // A quit gives 0, yet the message is still filled in.
    EXPECT_EQ(platform::GetThreadMessage(msg), 0);
    EXPECT_EQ(msg.message, platform::kMsgQuit);

    // The loop dispatches what was posted before the quit and returns the quit's wParam.
    ASSERT_TRUE(platform::PostWindowMessage(m_window, kTestMsg, 4, 0));
    ASSERT_TRUE(platform::PostThreadMessageTo(self, platform::kMsgQuit, 5, 0));
    EXPECT_EQ(platform::RunMessageLoop(), 5u);
    ASSERT_EQ(SeenLog::All().size(), 1u);
    EXPECT_EQ(SeenLog::All()[0].wParam, 4u);
}

namespace
{
// Globals, because a window procedure is a plain function and cannot capture a test's locals. They
// keep their values, so the test resets them before use.
std::atomic<int32_t> g_sendStop{0};
std::atomic<bool> g_senderReturned{false};
std::atomic<bool> g_senderLeftInTime{false};

// The procedure stops the sender whose message it is handling, and waits for it to leave: a
// host that stops the library from inside its handler of the library's question.
intptr_t StoppingProc(platform::WindowHandle, uint32_t, uintptr_t, intptr_t)
{
    g_sendStop = 1;
    const uint32_t start = platform::TickCount();
    // Bounded, so that a sender that ignores the stop fails the test rather than hanging it.
    while (!g_senderReturned && platform::TickCount() - start < 2000)
        platform::SleepMs(1);
    // Taken before returning, since the return itself could release the sender and hide that the
    // stop did not.
    g_senderLeftInTime = g_senderReturned.load();
    // Differs from the 0 the test expects, so an answer that still got through would show.
    return 1;
}
} // namespace

TEST_F(WindowMessages, SendUnlessStoppedReturnsTheAnswerWhenNotStopped)
{
    std::atomic<int32_t> stop{0};
    std::atomic<bool> done{false};
    intptr_t result = 0;
    std::thread sender(
        [&]
        {
            result = platform::SendWindowMessageUnlessStopped(m_window, kTestMsg, 21, 0, stop);
            done = true;
        });
    EXPECT_TRUE(PumpUntil(done));
    sender.join();
    EXPECT_EQ(result, 42);
}

TEST_F(WindowMessages, SendUnlessStoppedGivesUpAPendingSendAtTheStop)
{
    std::atomic<int32_t> stop{0};
    std::atomic<uint32_t> spent{0};
    // Starts at a value other than 0, so that the 0 checked below must come from the call.
    intptr_t result = -1;
    std::thread sender(
        [&] { result = platform::SendWindowMessageUnlessStopped(m_window, kTestMsg, 21, 0, stop); });
    platform::SleepMs(50); // the owner does not look at its queue
    const uint32_t stoppedAt = platform::TickCount();
    stop = 1;
    sender.join();
    spent = platform::TickCount() - stoppedAt;
    EXPECT_EQ(result, 0);
    EXPECT_LT(spent.load(), kPromptMs); // the owner never answers: for ever otherwise
    // Whatever the owner does with the message later, it cannot reach the sender that left.
    platform::PumpWaitingMessages(0);
    // The abandoned message may be dropped or still be handled; both outcomes are accepted.
    EXPECT_LE(SeenLog::All().size(), 1u);
}

TEST_F(WindowMessages, SendUnlessStoppedEndsWhenTheOwnersProcedureStopsIt)
{
    g_sendStop = 0;
    g_senderReturned = false;
    g_senderLeftInTime = false;
    platform::WindowHandle window = platform::CreateMessageWindow(&StoppingProc);
    ASSERT_NE(window, nullptr);
    intptr_t result = -1;
    std::thread sender(
        [&]
        {
            result = platform::SendWindowMessageUnlessStopped(window, kTestMsg, 1, 0, g_sendStop);
            g_senderReturned = true;
        });
    // This pump runs StoppingProc, which raises the stop and waits inside the pump until the
    // sender sets the flag.
    EXPECT_TRUE(PumpUntil(g_senderReturned));
    sender.join();
    EXPECT_TRUE(g_senderLeftInTime.load()) << "the sender left while the procedure still ran";
    EXPECT_EQ(result, 0) << "the answer came after the stop";
    platform::DestroyMessageWindow(window);
}

namespace
{
// Records like RecordingProc; on wParam 1 it discards what waits of kOtherMsg (as a stop does
// from the host's procedure), on wParam 10 it pumps the queue itself (a nested message loop).
constexpr uint32_t kOtherMsg = kTestMsg + 1;
intptr_t DiscardingProc(platform::WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    // Recorded before any nested pump, so the outer message precedes the inner ones in the log.
    RecordingProc(window, message, wParam, lParam);
    if (wParam == 1) platform::DiscardPostedMessages(window, kOtherMsg);
    if (wParam == 10) platform::PumpWaitingMessages(0);
    return 0;
}

std::vector<uintptr_t> SeenParams()
{
    std::vector<uintptr_t> params;
    for (const SeenMessage& seen : SeenLog::All())
        params.push_back(seen.wParam);
    return params;
}
} // namespace

// Messages that a pump has already taken from the queue in one go still count as waiting: a
// procedure that discards or pumps sees them as the queue holds them.
TEST_F(WindowMessages, AProcedureDiscardsAndPumpsWhatWaitsBehindItsOwnMessage)
{
    platform::WindowHandle window = platform::CreateMessageWindow(&DiscardingProc);
    ASSERT_NE(window, nullptr);
    struct Case
    {
        const char* name;
        std::vector<std::pair<uint32_t, uintptr_t>> posts;
        std::vector<uintptr_t> seen;
    } cases[] = {
        {"discard", {{kTestMsg, 1}, {kOtherMsg, 2}, {kTestMsg, 3}, {kOtherMsg, 4}}, {1, 3}},
        {"nested pump", {{kTestMsg, 10}, {kOtherMsg, 11}, {kTestMsg, 12}}, {10, 11, 12}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // SetUp clears the log once per test, but the cases share one test.
        SeenLog::Clear();
        for (const auto& [message, wParam] : c.posts)
            ASSERT_TRUE(platform::PostWindowMessage(window, message, wParam, 0));
        // In the first case, handling 1 removes 2 and 4, leaving 1, 3. In the second, handling 10
        // pumps 11 and 12 from within; the outer pump must not deliver them again.
        platform::PumpWaitingMessages(0);
        EXPECT_EQ(SeenParams(), c.seen);
    }
    platform::DestroyMessageWindow(window);
}
