#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "LogCapture.h"
#include "MessageTestSupport.h"
#include "TestTimes.h"
#include "platform/LocalTime.h"
#include "thread/EThread.h"
#include "thread/EThreadList.h"

namespace
{
// The two records are atomic because the worker writes them while the test may read them. Without
// a body Process returns 0 at once.
class TestThread : public CEThread
{
public:
    explicit TestThread(std::function<int()> body = {}) : m_body(std::move(body))
    {
        // This name shows up in the line that Join logs.
        m_strName.Assign("CQuroPollThread", 0);
    }

    int Stop() override { return 1; }
    int Process() override
    {
        m_processThread = platform::ThreadId();
        ++m_processCalls;
        return m_body ? m_body() : 0;
    }

    // Makes the protected handle readable, as the text of the join line contains it.
    uintptr_t HandleValue() const { return m_hThread.Value(); }

    std::atomic<int> m_processCalls{0};
    std::atomic<uint32_t> m_processThread{0};

private:
    std::function<int()> m_body;
};

class EThread : public testing::Test
{
protected:
    void SetUp() override { SeenLog::Clear(); }
    void TearDown() override
    {
        // The timing is static and one test sets it to 0, which would otherwise carry over to the
        // tests after it. Draining the queue keeps leftover messages from the next test.
        CEThread::SetJoinTiming(100, 10);
        platform::PumpWaitingMessages(0);
    }
};
} // namespace

TEST_F(EThread, JoinWithoutStartReturnsAtOnce)
{
    LogCapture cap;
    TestThread thread;
    EXPECT_EQ(thread.Join(), 0);
    EXPECT_EQ(thread.m_processCalls, 0);
    // An id of 0 means that no worker is running. It is the value before Start and again after
    // Join.
    EXPECT_EQ(thread.ThreadId(), 0u);
    EXPECT_TRUE(cap.Lines().empty());
}

TEST_F(EThread, StartRunsProcessOnTheWorkerAndJoinWaitsForIt)
{
    const int64_t before = platform::CurrentSeconds();
    TestThread thread(
        []
        {
            platform::SleepMs(150); // longer than one wait of Join
            return 0;
        });
    ASSERT_EQ(thread.Start(), 1);
    EXPECT_EQ(thread.IsCreated(), 1);
    // The id has to be read before Join, which sets it back to 0.
    const uint32_t workerId = thread.ThreadId();
    EXPECT_NE(workerId, 0u);
    EXPECT_NE(workerId, platform::ThreadId());

    EXPECT_EQ(thread.Join(), 0);
    EXPECT_EQ(thread.m_processCalls, 1);
    EXPECT_EQ(thread.m_processThread.load(), workerId);
    EXPECT_EQ(thread.ThreadId(), 0u);
    EXPECT_GE(thread.StartTime(), before);
    // The times are whole seconds, so a run of 150 ms can start and end in the same one. Equality
    // must therefore pass.
    EXPECT_GE(thread.EndTime(), thread.StartTime());

    EXPECT_EQ(thread.Close(), 1);
    EXPECT_EQ(thread.IsCreated(), 0);
    EXPECT_EQ(thread.IsClosed(), 1);
}

TEST_F(EThread, SecondStartWhileRunningStartsNothing)
{
    std::atomic<bool> release{false};
    TestThread thread(
        [&]
        {
            // Keeps the worker running until the second Start has returned. Otherwise the worker
            // might have ended by then, and the call would be tested against a finished thread.
            WaitForFlag(release);
            return 0;
        });
    ASSERT_EQ(thread.Start(), 1);
    const uint32_t workerId = thread.ThreadId();
    // The second call reports success as well. That nothing new was started shows in the unchanged
    // id and in the single Process call after the join.
    EXPECT_EQ(thread.Start(), 1);
    EXPECT_EQ(thread.ThreadId(), workerId);
    release = true;
    thread.Join();
    EXPECT_EQ(thread.m_processCalls, 1);
    thread.Close();
}

// A body that waits in a message loop ends only through the WM_QUIT that Join posts.
TEST_F(EThread, JoinTellsAWorkerInAMessageLoopToQuit)
{
    TestThread thread([] { return static_cast<int>(platform::RunMessageLoop()); });
    ASSERT_EQ(thread.Start(), 1);
    EXPECT_EQ(thread.Join(), 0);
    EXPECT_EQ(thread.m_processCalls, 1);
    thread.Close();
}

// The worker waits in a send to a window of the joining thread, as the session does when it
// asks the host for permission to fetch the server: Join must answer it to finish.
TEST_F(EThread, JoinAnswersSendsFromTheWorkerToTheCallersWindow)
{
    platform::WindowHandle window = platform::CreateMessageWindow(&RecordingProc);
    ASSERT_NE(window, nullptr);
    // The start value -1 differs from the expected answer, so a send that was never answered would
    // show.
    std::atomic<intptr_t> answer{-1};
    TestThread thread(
        [&]
        {
            platform::PostWindowMessage(window, kTestMsg, 1, 0);
            // The expected answer is twice the value sent, 0x10005 giving 0x2000A. Both need more
            // than 16 bits, so a value cut short on the way in or out would fail the comparison.
            answer = platform::SendWindowMessage(window, kTestMsg, 0x10005, 0);
            return 0;
        });
    ASSERT_EQ(thread.Start(), 1);
    EXPECT_EQ(thread.Join(), 0);
    EXPECT_EQ(answer.load(), 0x2000A);
    // The posted message waits for the caller's own loop; Join only had to answer the send.
    PumpMessages();
    // Both messages came from the worker, yet the window procedure must have run on the test's
    // thread, which created the window.
    const auto seen = SeenLog::All();
    ASSERT_EQ(seen.size(), 2u);
    for (const SeenMessage& message : seen)
        EXPECT_EQ(message.threadId, platform::ThreadId());
    thread.Close();
    platform::DestroyMessageWindow(window);
}

TEST_F(EThread, DestructorReportsAThreadThatWasNeverClosed)
{
    LogCapture cap;
    const std::string line = "##### ERROR: calling  CEThread::Close() SelfDel=0, Create=1, Close=0";
    {
        TestThread thread;
        ASSERT_EQ(thread.Start(), 1);
        // Joining is not enough: the thread has ended here, but without Close the destructor still
        // reports Create=1, Close=0.
        thread.Join();
    }
    EXPECT_TRUE(cap.Has(line));

    // Drops the line of the first block, so the search at the end sees just what the closed thread
    // logged.
    cap.Clear();
    {
        TestThread thread;
        ASSERT_EQ(thread.Start(), 1);
        thread.Join();
        thread.Close();
    }
    EXPECT_FALSE(cap.Contains("##### ERROR"));
}

TEST_F(EThread, JoinLogsEveryThousandthWaitCycle)
{
    LogCapture cap;
    // With no waiting time the cycles pass quickly, and the thousandth comes soon.
    CEThread::SetJoinTiming(0, 0);
    TestThread thread(
        [&]
        {
            const uint32_t start = platform::TickCount();
            // The worker stays alive until Join has logged its line, so the line describes a
            // running thread. The 30 seconds keep the test from hanging if the line does not come.
            // The unsigned difference stays right when the tick count wraps around.
            while (!cap.Contains("THREAD JOIN") && platform::TickCount() - start < 30000)
                platform::SleepMs(1);
            return 0;
        });
    ASSERT_EQ(thread.Start(), 1);
    // Handle and id are taken while the worker runs, since Join sets the id back to 0.
    const uintptr_t handle = thread.HandleValue();
    const uint32_t id = thread.ThreadId();
    thread.Join();
    thread.Close();

    char expected[200];
    // The 15 characters of the thread's name are padded on the right to 20.
    std::snprintf(
        expected, sizeof expected,
        "THREAD JOIN[0][CQuroPollThread     ]--> THREAD:0x%08X, ID:0x%08X, CLOSE:0, RET:0x102, EXIT:0x103",
        static_cast<unsigned>(handle), static_cast<unsigned>(id));
    bool found = false;
    for (const CapturedLine& captured : cap.Lines())
        if (captured.message == expected)
        {
            found = true;
            EXPECT_EQ(captured.level, LOG_TRACE);
            EXPECT_EQ(captured.function, "CEThread::Join");
        }
    EXPECT_TRUE(found) << expected;
}

TEST_F(EThread, SelfDeletingWorkerClosesUnregistersAndDeletesItsOwner)
{
    // A local class cannot use the automatic variables of its function, so the flag is static. It
    // is cleared by hand because it keeps its value when the test is repeated in one process.
    static std::atomic<bool> destroyed{false};
    destroyed = false;
    class SelfDeleting : public TestThread
    {
    public:
        explicit SelfDeleting(CEThreadList* list) { m_pThreadList = list; }
        ~SelfDeleting() override { destroyed = true; }
        int Process() override
        {
            m_bSelfDel = 1; // Start clears it
            return 0;
        }
    };
    LogCapture cap;
    CEThreadList list;
    auto thread = std::make_unique<SelfDeleting>(&list);
    ASSERT_EQ(thread->Start(), 1);
    // release gives up the pointer without touching the object, which the worker may have deleted
    // already. If Start fails, the assertion above leaves the test first and the unique_ptr still
    // frees the object.
    thread.release(); // the worker deletes it
    EXPECT_TRUE(WaitForFlag(destroyed));
    EXPECT_EQ(list.Count(), 0);
    EXPECT_FALSE(cap.Contains("##### ERROR"));
}

TEST(PumpMessages, DispatchesWaitingMessagesAndStopsWhenEmpty)
{
    SeenLog::Clear();
    platform::WindowHandle window = platform::CreateMessageWindow(&RecordingProc);
    ASSERT_NE(window, nullptr);
    for (uintptr_t i = 1; i <= 3; ++i)
        ASSERT_TRUE(platform::PostWindowMessage(window, kTestMsg, i, 0));
    EXPECT_EQ(PumpMessages(), 1);
    EXPECT_EQ(SeenLog::All().size(), 3u);
    platform::ThreadMessage msg;
    // False leaves a message in the queue if there is one. The pump must have taken all three.
    EXPECT_FALSE(platform::PeekThreadMessage(msg, false));
    platform::DestroyMessageWindow(window);
}

namespace
{
std::atomic<int> g_reposts{0};

// Each message handled posts the next one, so a pump that waited for an empty queue would not
// return.
intptr_t RepostingProc(platform::WindowHandle window, uint32_t message, uintptr_t, intptr_t)
{
    ++g_reposts;
    platform::PostWindowMessage(window, message, 0, 0);
    return 0;
}
} // namespace

// A procedure that keeps its own queue full cannot hold the caller for longer than the slice.
TEST(PumpMessages, EndsWithinItsSliceWhenTheQueueNeverEmpties)
{
    platform::WindowHandle window = platform::CreateMessageWindow(&RepostingProc);
    ASSERT_NE(window, nullptr);
    g_reposts = 0;
    ASSERT_TRUE(platform::PostWindowMessage(window, kTestMsg, 0, 0));
    EXPECT_EQ(PumpMessages(), 1);
    // More than one call shows that the pump went on after the first message and was ended by its
    // time slice.
    EXPECT_GT(g_reposts.load(), 1);
    platform::DestroyMessageWindow(window);
    // The window is destroyed first, so nothing can post again while the rest of the queue is
    // drained.
    platform::PumpWaitingMessages(0);
}

// A quit meant for the caller's own message loop survives a pump during Join.
TEST(PumpMessages, LeavesAQuitForTheCallersLoop)
{
    // These tests run without the fixture and have to clear the record themselves.
    SeenLog::Clear();
    platform::WindowHandle window = platform::CreateMessageWindow(&RecordingProc);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(platform::PostWindowMessage(window, kTestMsg, 1, 0));
    ASSERT_TRUE(platform::PostThreadMessageTo(platform::ThreadId(), platform::kMsgQuit, 3, 0));
    PumpMessages();
    EXPECT_EQ(SeenLog::All().size(), 1u);
    platform::ThreadMessage msg;
    // 0 is the result for a quit message, and the 3 posted above comes back as its exit code.
    // Taking it here also keeps it from the tests that follow.
    EXPECT_EQ(platform::GetThreadMessage(msg), 0);
    EXPECT_EQ(msg.wParam, 3u);
    platform::DestroyMessageWindow(window);
}

TEST_F(EThread, JoinFromTheWorkerItselfReturnsAtOnce)
{
    // An unload that runs on the worker as it leaves must not wait for its own end.
    std::atomic<int> joined{-1};
    TestThread* self = nullptr;
    TestThread thread(
        [&]
        {
            joined = self->Join();
            return 0;
        });
    self = &thread;
    ASSERT_EQ(thread.Start(), 1);
    const uint32_t start = platform::TickCount();
    thread.Join();
    EXPECT_LT(platform::TickCount() - start, kPromptMs); // a join of itself would wait for ever
    EXPECT_EQ(joined.load(), 0);
    thread.Close();
}
