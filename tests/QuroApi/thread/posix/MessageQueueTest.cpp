// The Linux emulation of windows and thread queues under concurrent use: every queue has a lock
// of its own and windows are looked up without one, so posts, sends, destruction and the end of
// a thread race one another here (the sanitizer builds see what the assertions cannot).

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "MessageTestSupport.h"

namespace
{
class MessageQueues : public testing::Test
{
protected:
    void SetUp() override { SeenLog::Clear(); }
    void TearDown() override { platform::PumpWaitingMessages(0); }
};

// Pumps until count messages have been seen (at most ms).
bool PumpUntilSeen(size_t count, uint32_t ms = 10000)
{
    const uint32_t start = platform::TickCount();
    while (SeenLog::Count() < count && platform::TickCount() - start < ms)
        platform::PumpWaitingMessages(5);
    return SeenLog::Count() >= count;
}

std::atomic<uint32_t> g_handled{0};
intptr_t CountingProc(platform::WindowHandle, uint32_t, uintptr_t, intptr_t)
{
    g_handled.fetch_add(1);
    return 0;
}
// A thread that owns a window with procedure proc and runs its message loop; the destructor
// posts quits until the loop has ended (a quit also wakes an owner that a lost wake-up left
// asleep) and joins it.
class WindowOwner
{
public:
    explicit WindowOwner(platform::WindowProc proc)
        : m_thread(
              [this, proc]
              {
                  m_window = platform::CreateMessageWindow(proc);
                  m_ownerId = platform::ThreadId();
                  platform::RunMessageLoop();
                  platform::DestroyMessageWindow(m_window);
              })
    {
        while (!m_ownerId.load())
            platform::SleepMs(1);
    }
    ~WindowOwner()
    {
        const uint32_t start = platform::TickCount();
        while (platform::PostQuitTo(m_ownerId) && platform::TickCount() - start < 5000)
            platform::SleepMs(1);
        m_thread.join();
    }
    platform::WindowHandle Window() const { return m_window.load(); }

private:
    std::atomic<platform::WindowHandle> m_window{nullptr};
    std::atomic<uint32_t> m_ownerId{0};
    std::thread m_thread;
};
} // namespace

TEST_F(MessageQueues, PostsFromManyThreadsArriveOnceEachAndInTheOrderOfEachPoster)
{
    constexpr uintptr_t kPosters = 8;
    constexpr uintptr_t kPerPoster = 4000;
    platform::WindowHandle window = platform::CreateMessageWindow(&RecordingProc);
    ASSERT_NE(window, nullptr);
    std::atomic<bool> go{false};
    std::atomic<uintptr_t> refused{0};
    std::vector<std::thread> posters;
    for (uintptr_t poster = 0; poster < kPosters; ++poster)
        posters.emplace_back(
            [&, poster]
            {
                WaitForFlag(go);
                for (uintptr_t i = 0; i < kPerPoster; ++i)
                    if (!platform::PostWindowMessage(window, kTestMsg, poster << 20 | i, 0))
                        refused.fetch_add(1);
            });
    go = true;
    EXPECT_TRUE(PumpUntilSeen(kPosters * kPerPoster)) << SeenLog::Count() << " arrived";
    for (std::thread& poster : posters)
        poster.join();
    platform::PumpWaitingMessages(0);
    EXPECT_EQ(refused.load(), 0u);

    const auto seen = SeenLog::All();
    EXPECT_EQ(seen.size(), kPosters * kPerPoster);
    std::vector<uintptr_t> next(kPosters, 0);
    for (const SeenMessage& message : seen)
    {
        ASSERT_EQ(message.threadId, platform::ThreadId());
        const uintptr_t poster = message.wParam >> 20;
        ASSERT_LT(poster, kPosters);
        ASSERT_EQ(message.wParam & 0xFFFFF, next[poster])
            << "poster " << poster << ": lost, repeated or reordered";
        ++next[poster];
    }
    EXPECT_TRUE(platform::DestroyMessageWindow(window));
}

// Each post finds the owner asleep in its wait, or about to be: a wake-up that was lost leaves it
// asleep with the message in its queue.
TEST_F(MessageQueues, EveryPostWakesAnOwnerThatWaitsForIt)
{
    constexpr uint32_t kRounds = 3000;
    g_handled = 0;
    const WindowOwner owner(&CountingProc);
    const platform::WindowHandle window = owner.Window();
    uint32_t round = 0;
    for (; round < kRounds; ++round)
    {
        ASSERT_TRUE(platform::PostWindowMessage(window, kTestMsg, round, 0));
        const uint32_t start = platform::TickCount();
        while (g_handled.load() <= round && platform::TickCount() - start < 5000)
            std::this_thread::yield();
        if (g_handled.load() <= round) break;
    }
    EXPECT_EQ(round, kRounds) << "the owner slept through post " << round;
}

// Posts made at once wake a sleeping owner once, after the last: it takes them all, in order,
// also when a plain post follows them. A wake that is lost leaves the owner asleep with the batch
// waiting.
TEST_F(MessageQueues, PostsMadeAtOnceWakeTheOwnerAndArriveInOrder)
{
    constexpr uint32_t kRounds = 1000;
    constexpr uint32_t kBatch = 5;
    SeenLog::Clear();
    const WindowOwner owner(&RecordingProc);
    const platform::WindowHandle window = owner.Window();
    uint32_t round = 0;
    for (; round < kRounds; ++round)
    {
        std::vector<platform::PostParams> batch;
        for (uint32_t i = 0; i < kBatch; ++i)
            batch.push_back({round * kBatch + i, static_cast<intptr_t>(i)});
        // Every third batch ends with a plain post.
        const size_t together = round % 3 == 0 ? kBatch - 1 : kBatch;
        ASSERT_EQ(platform::PostWindowMessages(window, kTestMsg, batch.data(), together), together);
        if (together < kBatch)
        {
            ASSERT_TRUE(
                platform::PostWindowMessage(window, kTestMsg, batch.back().wParam, batch.back().lParam));
        }
        const uint32_t start = platform::TickCount();
        while (SeenLog::Count() < (round + 1) * kBatch && platform::TickCount() - start < 5000)
            std::this_thread::yield();
        if (SeenLog::Count() < (round + 1) * kBatch) break;
    }
    EXPECT_EQ(round, kRounds) << "the owner slept through batch " << round;
    const std::vector<SeenMessage> seen = SeenLog::All();
    for (size_t i = 0; i < seen.size(); ++i)
    {
        ASSERT_EQ(seen[i].wParam, i) << "in the order posted";
        ASSERT_EQ(seen[i].lParam, static_cast<intptr_t>(i % kBatch));
    }
    // Nothing to post, or no window to post to: nothing is posted.
    const platform::PostParams one{1, 1};
    EXPECT_EQ(platform::PostWindowMessages(window, kTestMsg, &one, 0), 0u);
    EXPECT_EQ(platform::PostWindowMessages(nullptr, kTestMsg, &one, 1), 0u);
}

// The owner takes what was posted in one go and the storage of that batch takes the posts that
// follow: batches of every size, far beyond what is kept from one to the next, arrive whole and
// in order, also while the owner works through the batch before. Whatever a poster left waiting
// is seen by the owner's peek without a wait.
TEST_F(MessageQueues, BatchesOfEverySizeArriveWholeAndInOrder)
{
    const uint32_t batches[] = {1, 7, 5000, 3, 10000, 2, 4096, 4097, 1};
    uint32_t total = 0;
    for (uint32_t n : batches)
        total += n;
    SeenLog::Clear();
    std::atomic<platform::WindowHandle> window{nullptr};
    std::atomic<uint32_t> ownerId{0};
    std::atomic<bool> peeked{false};
    std::thread owner(
        [&]
        {
            window = platform::CreateMessageWindow(&RecordingProc);
            ownerId = platform::ThreadId();
            platform::RunMessageLoop();
            // A message posted from the other thread after the loop ended waits in the queue.
            platform::ThreadMessage message;
            const uint32_t start = platform::TickCount();
            while (!peeked && platform::TickCount() - start < 5000)
                peeked = platform::PeekThreadMessage(message, false) && message.wParam == total;
            platform::DestroyMessageWindow(window);
        });
    while (!ownerId.load())
        platform::SleepMs(1);
    uint32_t posted = 0;
    for (uint32_t n : batches)
    {
        // Half of each batch goes while the owner may still be busy with the one before.
        std::vector<platform::PostParams> batch;
        for (uint32_t i = 0; i < n; ++i)
            batch.push_back({posted + i, 0});
        const size_t half = n / 2;
        ASSERT_EQ(platform::PostWindowMessages(window, kTestMsg, batch.data(), half), half);
        ASSERT_EQ(platform::PostWindowMessages(window, kTestMsg, batch.data() + half, n - half), n - half);
        posted += n;
    }
    const uint32_t start = platform::TickCount();
    while (SeenLog::Count() < total && platform::TickCount() - start < 10000)
        platform::SleepMs(1);
    const std::vector<SeenMessage> seen = SeenLog::All();
    ASSERT_EQ(seen.size(), total);
    for (size_t i = 0; i < seen.size(); ++i)
        ASSERT_EQ(seen[i].wParam, i) << "in the order posted";
    ASSERT_TRUE(platform::PostQuitTo(ownerId));
    // After the quit: the owner's loop has ended before this one is taken, or takes it as a
    // message of its queue; either way the peek finds it.
    ASSERT_TRUE(platform::PostThreadMessageTo(ownerId, kTestMsg, total, 0));
    owner.join();
    EXPECT_TRUE(peeked.load()) << "the peek without a wait found the posted message";
}

// The owner pumps with short time-outs, so that posts and sends land while it sleeps, just as its
// wait runs out and while it works; a send's sender sleeps for its answer. A lost wake-up leaves
// one of them asleep with its message or answer waiting.
TEST_F(MessageQueues, PostsSendsAndAnswersWakeOwnersThatWaitWithATimeOut)
{
    constexpr uint32_t kRounds = 3000;
    g_handled = 0;
    std::atomic<platform::WindowHandle> window{nullptr};
    std::atomic<bool> quit{false};
    std::thread owner(
        [&]
        {
            window = platform::CreateMessageWindow(&CountingProc);
            for (uint32_t i = 0; !quit.load(); ++i)
                platform::PumpWaitingMessages(i % 3);
            platform::DestroyMessageWindow(window);
        });
    while (!window.load())
        platform::SleepMs(1);
    uint32_t round = 0;
    for (; round < kRounds; ++round)
    {
        if (round % 2 == 0)
        {
            // Answered only once the owner has run the procedure: no wait of ours ends before.
            platform::SendWindowMessage(window, kTestMsg, round, 0);
        }
        else
        {
            ASSERT_TRUE(platform::PostWindowMessage(window, kTestMsg, round, 0));
        }
        const uint32_t start = platform::TickCount();
        while (g_handled.load() <= round && platform::TickCount() - start < 5000)
            std::this_thread::yield();
        if (g_handled.load() <= round) break;
    }
    EXPECT_EQ(round, kRounds) << "message " << round << " was not handled";
    quit = true;
    owner.join();
}

// A pump with nothing to do waits its whole time-out, however often its wait returns early.
TEST_F(MessageQueues, AnIdlePumpWaitsItsWholeTimeOut)
{
    for (uint32_t ms : {1u, 20u, 60u})
    {
        const uint32_t start = platform::TickCount();
        EXPECT_EQ(platform::PumpWaitingMessages(ms), 0);
        EXPECT_GE(platform::TickCount() - start, ms > 1 ? ms - 1 : 0) << ms << " ms";
    }
}

// Posters race the end of the owner's thread: a post succeeds until the thread has ended, never
// afterwards, and what succeeded is dispatched once at most.
TEST_F(MessageQueues, PostsRacingTheEndOfTheOwnersThreadFailOnceItHasEnded)
{
    for (int run = 0; run < 30; ++run)
    {
        SCOPED_TRACE("run " + std::to_string(run));
        g_handled = 0;
        std::atomic<platform::WindowHandle> window{nullptr};
        std::atomic<bool> ended{false};
        std::atomic<uint32_t> accepted{0};
        std::atomic<uint32_t> acceptedAfterTheEnd{0};
        std::thread owner(
            [&, run]
            {
                window = platform::CreateMessageWindow(&CountingProc);
                // The thread ends while the posts pour in.
                const uint32_t start = platform::TickCount();
                while (accepted.load() < 100 && platform::TickCount() - start < 5000)
                    std::this_thread::yield();
                // A few messages dispatched, a number that varies from run to run; a pump that
                // waited for an empty queue would never end while four threads fill it.
                for (int i = 0; i < run * 10; ++i)
                {
                    platform::ThreadMessage message;
                    if (platform::PeekThreadMessage(message, true))
                        platform::DispatchThreadMessage(message, false);
                }
            });
        while (!window.load())
            std::this_thread::yield();
        std::vector<std::thread> posters;
        for (int i = 0; i < 4; ++i)
            posters.emplace_back(
                [&]
                {
                    for (;;)
                    {
                        const bool wasEnded = ended.load();
                        if (platform::PostWindowMessage(window, kTestMsg, 1, 0))
                        {
                            accepted.fetch_add(1);
                            if (wasEnded) acceptedAfterTheEnd.fetch_add(1);
                        }
                        else if (wasEnded)
                        {
                            return;
                        }
                    }
                });
        owner.join();
        ended = true;
        for (std::thread& poster : posters)
            poster.join();
        EXPECT_GE(accepted.load(), 100u);
        EXPECT_EQ(acceptedAfterTheEnd.load(), 0u);
        EXPECT_LE(g_handled.load(), accepted.load());
        EXPECT_FALSE(platform::IsWindowAlive(window));
        EXPECT_FALSE(platform::PostWindowMessage(window, kTestMsg, 1, 0));
    }
}

// The owner destroys its window without ever looking at its queue: the senders waiting for it
// get 0 at once, not when the owner's thread ends, and the procedure never runs.
TEST_F(MessageQueues, SendersWaitingForADestroyedWindowGetZeroAtOnce)
{
    constexpr int kSenders = 3;
    std::atomic<platform::WindowHandle> window{nullptr};
    std::atomic<int> sending{0};
    std::atomic<int> answered{0};
    std::atomic<bool> allAnswered{false};
    std::atomic<bool> answeredBeforeTheEnd{false};
    std::thread owner(
        [&]
        {
            window = platform::CreateMessageWindow(&RecordingProc);
            const uint32_t start = platform::TickCount();
            while (sending.load() < kSenders && platform::TickCount() - start < 5000)
                platform::SleepMs(1);
            platform::SleepMs(20); // the sends are queued by now, or find the window gone
            platform::DestroyMessageWindow(window);
            answeredBeforeTheEnd = WaitForFlag(allAnswered);
        });
    while (!window.load())
        platform::SleepMs(1);
    std::vector<intptr_t> results(kSenders, -1);
    std::vector<std::thread> senders;
    for (int i = 0; i < kSenders; ++i)
        senders.emplace_back(
            [&, i]
            {
                sending.fetch_add(1);
                results[i] = platform::SendWindowMessage(window, kTestMsg, 5, 0);
                if (answered.fetch_add(1) + 1 == kSenders) allAnswered = true;
            });
    for (std::thread& sender : senders)
        sender.join();
    owner.join();
    EXPECT_TRUE(answeredBeforeTheEnd.load());
    for (intptr_t result : results)
        EXPECT_EQ(result, 0);
    EXPECT_TRUE(SeenLog::All().empty());
}

// More windows than one block of the table holds: each gets its own messages, every handle is
// new, and a destroyed one stays dead while others are made after it.
TEST_F(MessageQueues, ManyWindowsEachGetTheirOwnMessagesAndHandlesAreNeverReused)
{
    constexpr uintptr_t kWindows = 2500;
    std::vector<platform::WindowHandle> windows;
    std::set<platform::WindowHandle> distinct;
    for (uintptr_t i = 0; i < kWindows; ++i)
    {
        platform::WindowHandle window = platform::CreateMessageWindow(&RecordingProc);
        ASSERT_NE(window, nullptr);
        windows.push_back(window);
        distinct.insert(window);
        // Every other window goes at once; its handle must not come back.
        if (i % 2 == 1)
        {
            ASSERT_TRUE(platform::DestroyMessageWindow(window));
        }
    }
    EXPECT_EQ(distinct.size(), kWindows);
    for (uintptr_t i = 0; i < kWindows; ++i)
        EXPECT_EQ(platform::PostWindowMessage(windows[i], kTestMsg, i, 0), i % 2 == 0) << "window " << i;
    ASSERT_TRUE(PumpUntilSeen(kWindows / 2));
    const auto seen = SeenLog::All();
    ASSERT_EQ(seen.size(), kWindows / 2);
    for (const SeenMessage& message : seen)
    {
        ASSERT_LT(message.wParam, kWindows);
        EXPECT_EQ(message.window, windows[message.wParam]);
    }
    for (uintptr_t i = 0; i < kWindows; i += 2)
        EXPECT_TRUE(platform::DestroyMessageWindow(windows[i]));
    for (platform::WindowHandle window : windows)
        EXPECT_FALSE(platform::IsWindowAlive(window));
}

// Values that were never handed out as handles: none is a window, whatever is asked of it.
TEST_F(MessageQueues, ValuesThatWereNeverHandlesAreNoWindows)
{
    platform::WindowHandle live = platform::CreateMessageWindow(&RecordingProc);
    ASSERT_NE(live, nullptr);
    const uintptr_t base = reinterpret_cast<uintptr_t>(live);
    int local = 0;
    const struct
    {
        const char* what;
        uintptr_t value;
    } cases[] = {
        {"null", 0},
        {"one", 1},
        {"below every handle", 0x10},
        {"inside a live handle's step", base + 8},
        {"one past a live handle", base + 1},
        {"the next handle to be made", base + 0x10},
        {"far past the last handle made", base + (uintptr_t{1} << 32)},
        {"the highest value", ~uintptr_t{0}},
        {"the highest aligned value", ~uintptr_t{0xF}},
        {"an object's address", reinterpret_cast<uintptr_t>(&local)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        platform::WindowHandle window = reinterpret_cast<platform::WindowHandle>(c.value);
        EXPECT_FALSE(platform::IsWindowAlive(window));
        EXPECT_FALSE(platform::PostWindowMessage(window, kTestMsg, 1, 0));
        EXPECT_EQ(platform::SendWindowMessage(window, kTestMsg, 1, 0), 0);
        EXPECT_FALSE(platform::DestroyMessageWindow(window));
        EXPECT_EQ(platform::DispatchThreadMessage({window, kTestMsg, 1, 0, 0, 0, 0}, false), 0);
    }
    EXPECT_TRUE(SeenLog::All().empty());
    EXPECT_TRUE(platform::IsWindowAlive(live));
    EXPECT_TRUE(platform::DestroyMessageWindow(live));
}
