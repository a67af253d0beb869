#include "platform/Messages.h"

#include "StaticTls.h"
#include "ThreadQueue.h"
#include "platform/Clock.h"
#include "platform/Process.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <unordered_map>
#include <vector>

// An in-process emulation of windows and thread message queues. Every queue has its own lock
// and wake word, on which only its thread waits: for posted messages, for messages sent to it
// and for the results of its own sends. The owner takes what was posted in one go and works
// through it without the lock. A post or a send takes the lock of the one queue it goes to, for
// as long as a push takes, and wakes that queue's thread after letting the lock go, so the
// woken thread does not block on it at once; no lock is ever held while another is taken.
// Only a thread that sleeps, or is about to, is woken: a post to a busy thread makes no system
// call, and neither does the owner when it finds a message already there. Windows live in a
// table that is read without a lock; procedures always run without any lock.
namespace platform
{
namespace
{
struct Queue;
using QueuePtr = std::shared_ptr<Queue>;

// A message on its way from a sending thread to the owner of a window. done and result belong
// to the sender's lock; the sender waits until done is set, or gives up on it.
struct SentMessage
{
    uintptr_t window;
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
    QueuePtr sender;
    intptr_t result = 0;
    bool done = false;
};
using SentPtr = std::shared_ptr<SentMessage>;

// Posted messages that the owner took out of its queue in one go, the oldest first, worked
// through from the front. Its storage goes back to the queue for the next posts, so that a steady
// stream allocates nothing on either side (and frees nothing on the owner's thread that the
// poster's allocated, which makes both wait for the allocator's lock).
struct TakenMessages
{
    std::vector<ThreadMessage> items;
    size_t next = 0; // the first not yet taken

    bool empty() const { return next == items.size(); }
    size_t size() const { return items.size() - next; }
    ThreadMessage& front() { return items[next]; }
    void pop_front() { ++next; }
    void clear()
    {
        items.clear();
        next = 0;
    }
};

struct Queue
{
    // Storage of posted messages kept from one batch to the next, at most this many: a queue
    // that once held a great many gives the memory back once they are taken.
    static constexpr size_t kKeptCapacity = 4096;

    uint32_t threadId = 0;
    std::mutex lock;
    std::vector<ThreadMessage> posted;
    std::deque<SentPtr> sent;
    // Posted messages that the owner moved out in one go; only the owner's thread touches them,
    // without the lock, so that a busy queue is locked once per batch.
    TakenMessages taken;
    // Whether sent holds anything, for an owner working through taken without the lock.
    std::atomic<bool> anySent{false};
    // Whether posted holds anything, for an owner that looks without the lock.
    std::atomic<bool> anyPosted{false};

    // Under the lock: anySent follows a change of sent, anyPosted one of posted.
    void SentChanged() { anySent.store(!sent.empty()); }
    void PostedChanged() { anyPosted.store(!posted.empty()); }
    // Under the lock, by the owner: what was posted comes into hand once the hand is empty, and
    // the storage of what was in hand takes the posts that follow; whether anything is in hand.
    bool TakePosted()
    {
        if (taken.empty())
        {
            taken.clear();
            if (taken.items.capacity() > kKeptCapacity) std::vector<ThreadMessage>().swap(taken.items);
            taken.items.swap(posted);
            PostedChanged();
        }
        return !taken.empty();
    }
    bool retired = false; // the thread has ended: posts fail

    // The owner sleeps on the wake word between WaitLocked's unlock and its lock; whoever
    // changes what it waits for, under the lock, calls WakeLocked and, after the lock, Wake
    // when that said so. The word changes under the lock, so a change made after the owner
    // read it ends the owner's sleep at once: no wake is lost.
    // Under the lock, by the owner: sleeps until woken or for at most ms (kForever: no limit);
    // the lock is held again on return.
    static constexpr int64_t kForever = -1;
    void WaitLocked(std::unique_lock<std::mutex>& guard, int64_t ms)
    {
        sleeping = true;
        const uint32_t seen = wakeWord.load(std::memory_order_relaxed);
        guard.unlock();
        timespec limit{};
        if (ms >= 0)
        {
            limit.tv_sec = static_cast<time_t>(ms / 1000);
            limit.tv_nsec = static_cast<long>(ms % 1000) * 1000000;
        }
        // Any return is fine (woken, the word already changed, a signal, the time): the caller
        // looks again at what it waits for.
        ::syscall(SYS_futex, WakeAddress(), FUTEX_WAIT_PRIVATE, seen, ms >= 0 ? &limit : nullptr, nullptr, 0);
        guard.lock();
        sleeping = false;
    }
    // Under the lock: whether the owner must be woken once the lock is let go.
    bool WakeLocked()
    {
        if (!sleeping) return false;
        sleeping = false; // one wake is enough until it sleeps again
        wakeWord.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    void Wake() { ::syscall(SYS_futex, WakeAddress(), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }

private:
    uint32_t* WakeAddress() { return reinterpret_cast<uint32_t*>(&wakeWord); }
    bool sleeping = false; // under the lock: the owner is in WaitLocked
    std::atomic<uint32_t> wakeWord{0};
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free);
};

// The monotonic clock in milliseconds, rounded up: a wait never ends before its time.
int64_t MonotonicMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + (now.tv_nsec + 999999) / 1000000;
}

// Under guard, by queue's owner: waits until ready() or for at most ms (Queue::kForever: no
// limit); ready()'s last answer.
template <class Ready>
bool WaitFor(Queue& queue, std::unique_lock<std::mutex>& guard, int64_t ms, Ready ready)
{
    if (ms < 0)
    {
        while (!ready())
            queue.WaitLocked(guard, Queue::kForever);
        return true;
    }
    const int64_t deadline = MonotonicMs() + ms;
    while (!ready())
    {
        const int64_t left = deadline - MonotonicMs();
        if (left <= 0) return ready();
        queue.WaitLocked(guard, left);
    }
    return true;
}

// Windows by handle. proc and owner are written once, under the creation lock, before the
// handle is published by the release store of m_created, and are only read by those who
// acquired it; afterwards only alive changes. Handles are never reused, and the slots of
// destroyed windows stay (holding their owner's queue, a few hundred bytes, for good), so that
// any handle can be checked without a lock. Hosts make a window or two, not millions.
struct WindowSlot
{
    WindowProc proc = nullptr;
    QueuePtr owner;
    std::atomic<bool> alive{false};
};

class WindowTable
{
public:
    static constexpr uintptr_t kFirst = 0x00010010;
    static constexpr uintptr_t kStep = 0x10;

    // The slot of a handle that was handed out, or null.
    WindowSlot* Find(WindowHandle window) const
    {
        const uintptr_t key = reinterpret_cast<uintptr_t>(window);
        if (key < kFirst || (key - kFirst) % kStep != 0) return nullptr;
        const size_t index = (key - kFirst) / kStep;
        if (index >= m_created.load(std::memory_order_acquire)) return nullptr;
        return &m_segments[index / kSegmentSize].load(std::memory_order_acquire)[index % kSegmentSize];
    }

    // The live slot of window owned by queue (null queue: any owner), or null.
    WindowSlot* FindAlive(WindowHandle window, const Queue* queue = nullptr) const
    {
        WindowSlot* slot = Find(window);
        if (!slot || !slot->alive.load()) return nullptr;
        return !queue || slot->owner.get() == queue ? slot : nullptr;
    }

    WindowHandle Create(WindowProc proc, const QueuePtr& owner)
    {
        std::lock_guard<std::mutex> guard(m_createLock);
        const size_t index = m_created.load(std::memory_order_relaxed);
        if (index >= kSegments * kSegmentSize) return nullptr;
        WindowSlot* segment = m_segments[index / kSegmentSize].load(std::memory_order_relaxed);
        if (!segment)
        {
            segment = new (std::nothrow) WindowSlot[kSegmentSize];
            if (!segment) return nullptr;
            m_segments[index / kSegmentSize].store(segment, std::memory_order_release);
        }
        WindowSlot& slot = segment[index % kSegmentSize];
        slot.proc = proc;
        slot.owner = owner;
        slot.alive.store(true);
        m_created.store(index + 1, std::memory_order_release);
        return reinterpret_cast<WindowHandle>(kFirst + index * kStep);
    }

    // Calls f(handle, slot) for every live window of queue.
    template <class F> void ForEachAlive(const Queue* queue, F f) const
    {
        const size_t created = m_created.load(std::memory_order_acquire);
        for (size_t index = 0; index < created; ++index)
        {
            WindowSlot& slot =
                m_segments[index / kSegmentSize].load(std::memory_order_acquire)[index % kSegmentSize];
            if (slot.owner.get() == queue && slot.alive.load())
                f(reinterpret_cast<WindowHandle>(kFirst + index * kStep), slot);
        }
    }

private:
    static constexpr size_t kSegmentSize = 1024;
    static constexpr size_t kSegments = 4096;

    std::mutex m_createLock; // creation only: posts and look-ups never take it
    std::atomic<size_t> m_created{0};
    std::atomic<WindowSlot*> m_segments[kSegments] = {};
};

struct Registry
{
    std::mutex threadsLock; // the thread-id map only
    std::unordered_map<uint32_t, QueuePtr> threads;
    WindowTable windows;
};

// Never destroyed: threads that end during process exit still retire their queues here.
Registry& Reg()
{
    alignas(Registry) static unsigned char storage[sizeof(Registry)];
    static Registry* registry = new (storage) Registry;
    return *registry;
}

void Finish(const SentPtr& message, intptr_t result)
{
    Queue& sender = *message->sender;
    bool wake;
    {
        std::lock_guard<std::mutex> guard(sender.lock);
        message->result = result;
        message->done = true;
        wake = sender.WakeLocked();
    }
    if (wake) sender.Wake();
}

// The calling thread's queue; retired when the thread ends.
struct QueueSlot
{
    QueuePtr queue;
    ~QueueSlot() { RetireThreadQueue(); }
};
ORV_STATIC_TLS thread_local QueueSlot t_slot;

// The calling thread's queue, made on first use; null when there was no memory for it (the
// next call tries again).
Queue* MyQueue() noexcept
{
    if (!t_slot.queue)
    {
        try
        {
            auto queue = std::make_shared<Queue>();
            queue->threadId = ThreadId();
            std::lock_guard<std::mutex> guard(Reg().threadsLock);
            Reg().threads[queue->threadId] = queue;
            t_slot.queue = std::move(queue);
        }
        catch (...)
        {
            return nullptr;
        }
    }
    return t_slot.queue.get();
}

// Handles the first message sent to queue (the caller's own); its lock is held on entry and on
// return, and released while the procedure runs and the sender is told.
void HandleOneSent(Queue& queue, std::unique_lock<std::mutex>& guard)
{
    const SentPtr message = queue.sent.front();
    queue.sent.pop_front();
    queue.SentChanged();
    guard.unlock();
    const WindowSlot* slot = Reg().windows.FindAlive(reinterpret_cast<WindowHandle>(message->window), &queue);
    const intptr_t result = slot ? slot->proc(reinterpret_cast<WindowHandle>(message->window),
                                              message->message, message->wParam, message->lParam)
                                 : 0;
    Finish(message, result);
    guard.lock();
}

void HandleAllSent(Queue& queue, std::unique_lock<std::mutex>& guard)
{
    while (!queue.sent.empty())
        HandleOneSent(queue, guard);
}

// The tick count a post is stamped with: the coarse monotonic clock, which costs a fraction of
// the precise one's read on every post of a stream and ticks no slower than Windows' count does.
uint32_t PostTickCount()
{
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0) return TickCount();
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

// Posts count messages in order under one hold of the queue's lock and wakes its owner once;
// how many were posted, from the first: none when the queue's thread has ended, and a post that
// finds no memory for its entry ends the run as it would on a full queue.
size_t PostAllTo(Queue& queue, WindowHandle window, uint32_t message, const PostParams* posts, size_t count)
{
    if (count == 0) return 0;
    ThreadMessage posted;
    posted.window = window;
    posted.message = message;
    posted.time = PostTickCount();
    size_t done = 0;
    bool wake;
    {
        std::lock_guard<std::mutex> guard(queue.lock);
        if (queue.retired) return 0;
        try
        {
            for (; done < count; ++done)
            {
                posted.wParam = posts[done].wParam;
                posted.lParam = posts[done].lParam;
                queue.posted.push_back(posted);
            }
        }
        catch (...)
        {
        }
        if (done == 0) return 0;
        if (queue.posted.size() == done) queue.anyPosted.store(true);
        wake = queue.WakeLocked();
    }
    if (wake) queue.Wake();
    return done;
}

bool PostTo(Queue& queue, WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    const PostParams post{wParam, lParam};
    return PostAllTo(queue, window, message, &post, 1) == 1;
}
} // namespace

void RetireThreadQueue()
{
    if (!t_slot.queue) return;
    const QueuePtr queue = t_slot.queue;
    {
        std::lock_guard<std::mutex> guard(Reg().threadsLock);
        auto entry = Reg().threads.find(queue->threadId);
        if (entry != Reg().threads.end() && entry->second == queue) Reg().threads.erase(entry);
    }
    Reg().windows.ForEachAlive(queue.get(), [](WindowHandle, WindowSlot& slot) { slot.alive.store(false); });
    // What waited goes after the lock: a poster never waits for a long queue to be freed. An
    // empty deque takes memory too; without it, the queue is emptied in place.
    std::optional<std::deque<SentPtr>> sent;
    std::optional<std::vector<ThreadMessage>> posted;
    try
    {
        sent.emplace();
        posted.emplace();
    }
    catch (...)
    {
        sent.reset();
        posted.reset();
    }
    std::unique_lock<std::mutex> guard(queue->lock);
    queue->retired = true;
    queue->taken.clear();
    if (sent && posted)
    {
        sent->swap(queue->sent);
        queue->SentChanged();
        posted->swap(queue->posted);
        queue->PostedChanged();
        guard.unlock();
        for (const SentPtr& message : *sent)
            Finish(message, 0);
    }
    else
    {
        queue->posted.clear();
        queue->PostedChanged();
        while (!queue->sent.empty())
        {
            const SentPtr message = std::move(queue->sent.front());
            queue->sent.pop_front();
            queue->SentChanged();
            guard.unlock();
            Finish(message, 0);
            guard.lock();
        }
        guard.unlock();
    }
    t_slot.queue.reset();
}

void PrepareMessageQueue()
{
    MyQueue();
}

int DiscardPostedMessages(WindowHandle window, uint32_t message)
{
    Queue* mine = MyQueue();
    if (!mine) return 0;
    Queue& queue = *mine;
    std::lock_guard<std::mutex> guard(queue.lock);
    const size_t before = queue.taken.size() + queue.posted.size();
    const auto matches = [&](const ThreadMessage& m) { return m.window == window && m.message == message; };
    auto& taken = queue.taken.items;
    taken.erase(
        std::remove_if(taken.begin() + static_cast<std::ptrdiff_t>(queue.taken.next), taken.end(), matches),
        taken.end());
    std::erase_if(queue.posted, matches);
    queue.PostedChanged();
    return static_cast<int>(before - queue.taken.size() - queue.posted.size());
}

bool PeekThreadMessage(ThreadMessage& out, bool remove)
{
    Queue* mine = MyQueue();
    if (!mine) return false;
    Queue& queue = *mine;
    // Nothing in hand, sent or posted: no lock (a receiving thread looks after every message).
    if (queue.taken.empty() && !queue.anySent.load() && !queue.anyPosted.load()) return false;
    std::unique_lock<std::mutex> guard(queue.lock);
    HandleAllSent(queue, guard);
    if (!queue.TakePosted()) return false;
    out = queue.taken.front();
    if (remove) queue.taken.pop_front();
    return true;
}

int GetThreadMessage(ThreadMessage& out)
{
    Queue* mine = MyQueue();
    if (!mine) return -1;
    Queue& queue = *mine;
    std::unique_lock<std::mutex> guard(queue.lock);
    for (;;)
    {
        HandleAllSent(queue, guard);
        if (queue.TakePosted())
        {
            out = queue.taken.front();
            queue.taken.pop_front();
            return out.message == kMsgQuit ? 0 : 1;
        }
        queue.WaitLocked(guard, Queue::kForever);
    }
}

intptr_t DispatchThreadMessage(const ThreadMessage& msg, bool)
{
    if (!msg.window) return 0;
    // Only the owner dispatches to a window, as the procedure must run on its thread.
    if (!t_slot.queue) return 0;
    const WindowSlot* slot = Reg().windows.FindAlive(msg.window, t_slot.queue.get());
    if (!slot) return 0;
    return slot->proc(msg.window, msg.message, msg.wParam, msg.lParam);
}

int PumpWaitingMessages(uint32_t timeoutMs)
{
    Queue* mine = MyQueue();
    if (!mine) return 0;
    Queue& queue = *mine;
    if (queue.taken.empty())
    {
        std::unique_lock<std::mutex> guard(queue.lock);
        const auto waiting = [&] { return !queue.sent.empty() || !queue.posted.empty(); };
        WaitFor(queue, guard, timeoutMs == 0xFFFFFFFFu ? Queue::kForever : static_cast<int64_t>(timeoutMs),
                waiting);
    }
    int count = 0;
    for (;;)
    {
        // The lock only when nothing is in hand or something was sent: sent messages go first.
        if (queue.taken.empty() || queue.anySent.load())
        {
            std::unique_lock<std::mutex> guard(queue.lock);
            if (!queue.sent.empty())
            {
                HandleOneSent(queue, guard);
                ++count;
                continue;
            }
            if (!queue.TakePosted()) return count;
        }
        const ThreadMessage msg = queue.taken.front();
        queue.taken.pop_front();
        DispatchThreadMessage(msg, true);
        ++count;
    }
}

bool PostThreadMessageTo(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    QueuePtr queue;
    {
        std::lock_guard<std::mutex> guard(Reg().threadsLock);
        auto found = Reg().threads.find(threadId);
        if (found == Reg().threads.end()) return false;
        queue = found->second;
    }
    return PostTo(*queue, nullptr, message, wParam, lParam);
}

bool PostQuitTo(uint32_t threadId)
{
    return PostThreadMessageTo(threadId, kMsgQuit, 0, 0);
}

WindowHandle CreateMessageWindow(WindowProc proc)
{
    if (!proc || !MyQueue()) return nullptr;
    return Reg().windows.Create(proc, t_slot.queue);
}

bool DestroyMessageWindow(WindowHandle window)
{
    if (!t_slot.queue) return false;
    WindowSlot* slot = Reg().windows.FindAlive(window, t_slot.queue.get());
    if (!slot || !slot->alive.exchange(false)) return false;
    // Senders still waiting for this window get 0 now rather than whenever the owner next looks.
    Queue& owner = *t_slot.queue;
    std::deque<SentPtr> orphans;
    {
        std::lock_guard<std::mutex> guard(owner.lock);
        for (auto message = owner.sent.begin(); message != owner.sent.end();)
        {
            if ((*message)->window == reinterpret_cast<uintptr_t>(window))
            {
                orphans.push_back(*message);
                message = owner.sent.erase(message);
            }
            else
            {
                ++message;
            }
        }
        owner.SentChanged();
    }
    for (const SentPtr& message : orphans)
        Finish(message, 0);
    return true;
}

bool IsWindowAlive(WindowHandle window)
{
    return Reg().windows.FindAlive(window) != nullptr;
}

bool PostWindowMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    const WindowSlot* slot = Reg().windows.FindAlive(window);
    return slot && PostTo(*slot->owner, window, message, wParam, lParam);
}

size_t PostWindowMessages(WindowHandle window, uint32_t message, const PostParams* posts, size_t count)
{
    const WindowSlot* slot = Reg().windows.FindAlive(window);
    return slot ? PostAllTo(*slot->owner, window, message, posts, count) : 0;
}

namespace
{
intptr_t Send(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam,
              const std::atomic<int32_t>* stop)
{
    Queue* mine = MyQueue();
    const WindowSlot* slot = Reg().windows.FindAlive(window);
    if (!slot || !mine) return 0;
    Queue& me = *mine;
    if (slot->owner.get() == &me) return slot->proc(window, message, wParam, lParam);

    // Without memory for the message or its place in the owner's queue, the send answers 0, as
    // one to a window that is gone.
    SentPtr sent;
    try
    {
        sent = std::make_shared<SentMessage>(
            SentMessage{reinterpret_cast<uintptr_t>(window), message, wParam, lParam, t_slot.queue});
    }
    catch (...)
    {
        return 0;
    }
    Queue& owner = *slot->owner;
    bool wake;
    {
        std::lock_guard<std::mutex> guard(owner.lock);
        // An owner that has ended, or a window destroyed since it was found, answers 0: both
        // are marked before their owner's sent messages are answered under this lock.
        if (owner.retired || !slot->alive.load()) return 0;
        try
        {
            owner.sent.push_back(sent);
        }
        catch (...)
        {
            return 0;
        }
        owner.SentChanged();
        wake = owner.WakeLocked();
    }
    if (wake) owner.Wake();
    // While waiting, handle what others send to this thread: two threads sending to each other
    // both get their answers. A stop flag is looked at every few milliseconds.
    std::unique_lock<std::mutex> guard(me.lock);
    while (!sent->done)
    {
        if (stop && stop->load() != 0)
        {
            guard.unlock();
            std::lock_guard<std::mutex> ownerGuard(owner.lock);
            std::erase(owner.sent, sent);
            owner.SentChanged();
            return 0;
        }
        if (!me.sent.empty())
            HandleOneSent(me, guard);
        else
            me.WaitLocked(guard, stop ? 5 : Queue::kForever);
    }
    return sent->result;
}
} // namespace

intptr_t SendWindowMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    return Send(window, message, wParam, lParam, nullptr);
}

intptr_t SendWindowMessageUnlessStopped(WindowHandle window, uint32_t message, uintptr_t wParam,
                                        intptr_t lParam, const std::atomic<int32_t>& stop)
{
    return Send(window, message, wParam, lParam, &stop);
}
} // namespace platform
