#include "platform/Messages.h"

#include "ThreadQueue.h"
#include "platform/Clock.h"
#include "platform/Process.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

// An in-process emulation of windows and thread message queues. One lock guards every queue
// and window; each queue has its own condition variable, on which its thread waits for posted
// messages, for messages sent to it and for the results of its own sends. Procedures always
// run without the lock.
namespace platform
{
namespace
{
struct Queue;

// A message on its way from a sending thread to the owner of a window. The sender waits until
// done is set, or gives up (abandoned; sender null), after which only the owner still holds it.
struct SentMessage
{
    uintptr_t window;
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
    Queue* sender;
    intptr_t result = 0;
    bool done = false;
};
using SentPtr = std::shared_ptr<SentMessage>;

struct Queue
{
    uint32_t threadId = 0;
    std::condition_variable wake;
    std::deque<ThreadMessage> posted;
    std::deque<SentPtr> sent;
};

struct Window
{
    WindowProc proc;
    Queue* owner;
};

struct Registry
{
    std::mutex lock;
    std::unordered_map<uint32_t, Queue*> queues; // by thread id
    std::unordered_map<uintptr_t, Window> windows;
    uintptr_t nextWindow = 0x00010010; // handles are never reused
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
    message->result = result;
    message->done = true;
    if (message->sender) message->sender->wake.notify_all();
}

// The calling thread's queue; retired when the thread ends.
struct QueueSlot
{
    std::unique_ptr<Queue> queue;
    ~QueueSlot() { RetireThreadQueue(); }
};
thread_local QueueSlot t_slot;

Queue& MyQueue()
{
    if (!t_slot.queue)
    {
        auto queue = std::make_unique<Queue>();
        queue->threadId = ThreadId();
        std::lock_guard<std::mutex> guard(Reg().lock);
        Reg().queues[queue->threadId] = queue.get();
        t_slot.queue = std::move(queue);
    }
    return *t_slot.queue;
}

uintptr_t Key(WindowHandle window)
{
    return reinterpret_cast<uintptr_t>(window);
}

// Handles the first message sent to queue (the caller's own); the lock is held on entry and
// on return, and released while the procedure runs.
void HandleOneSent(Queue& queue, std::unique_lock<std::mutex>& guard)
{
    const SentPtr message = queue.sent.front();
    queue.sent.pop_front();
    auto found = Reg().windows.find(message->window);
    const WindowProc proc =
        found != Reg().windows.end() && found->second.owner == &queue ? found->second.proc : nullptr;
    guard.unlock();
    const intptr_t result = proc ? proc(reinterpret_cast<WindowHandle>(message->window), message->message,
                                        message->wParam, message->lParam)
                                 : 0;
    guard.lock();
    Finish(message, result);
}

void HandleAllSent(Queue& queue, std::unique_lock<std::mutex>& guard)
{
    while (!queue.sent.empty())
        HandleOneSent(queue, guard);
}

void PostTo(Queue& queue, WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    ThreadMessage posted;
    posted.window = window;
    posted.message = message;
    posted.wParam = wParam;
    posted.lParam = lParam;
    posted.time = TickCount();
    queue.posted.push_back(posted);
    queue.wake.notify_all();
}
} // namespace

void RetireThreadQueue()
{
    if (!t_slot.queue) return;
    Queue* queue = t_slot.queue.get();
    {
        std::lock_guard<std::mutex> guard(Reg().lock);
        auto entry = Reg().queues.find(queue->threadId);
        if (entry != Reg().queues.end() && entry->second == queue) Reg().queues.erase(entry);
        for (auto window = Reg().windows.begin(); window != Reg().windows.end();)
        {
            if (window->second.owner == queue)
                window = Reg().windows.erase(window);
            else
                ++window;
        }
        for (const SentPtr& message : queue->sent)
            Finish(message, 0);
        queue->sent.clear();
        queue->posted.clear();
    }
    t_slot.queue.reset();
}

void PrepareMessageQueue()
{
    MyQueue();
}

int DiscardPostedMessages(WindowHandle window, uint32_t message)
{
    Queue& queue = MyQueue();
    std::lock_guard<std::mutex> guard(Reg().lock);
    const size_t before = queue.posted.size();
    std::erase_if(queue.posted,
                  [&](const ThreadMessage& m) { return m.window == window && m.message == message; });
    return static_cast<int>(before - queue.posted.size());
}

bool PeekThreadMessage(ThreadMessage& out, bool remove)
{
    Queue& queue = MyQueue();
    std::unique_lock<std::mutex> guard(Reg().lock);
    HandleAllSent(queue, guard);
    if (queue.posted.empty()) return false;
    out = queue.posted.front();
    if (remove) queue.posted.pop_front();
    return true;
}

int GetThreadMessage(ThreadMessage& out)
{
    Queue& queue = MyQueue();
    std::unique_lock<std::mutex> guard(Reg().lock);
    for (;;)
    {
        HandleAllSent(queue, guard);
        if (!queue.posted.empty())
        {
            out = queue.posted.front();
            queue.posted.pop_front();
            return out.message == kMsgQuit ? 0 : 1;
        }
        queue.wake.wait(guard);
    }
}

intptr_t DispatchThreadMessage(const ThreadMessage& msg, bool)
{
    if (!msg.window) return 0;
    WindowProc proc = nullptr;
    {
        std::lock_guard<std::mutex> guard(Reg().lock);
        auto found = Reg().windows.find(Key(msg.window));
        // Only the owner dispatches to a window, as the procedure must run on its thread.
        if (found == Reg().windows.end() || found->second.owner != t_slot.queue.get()) return 0;
        proc = found->second.proc;
    }
    return proc(msg.window, msg.message, msg.wParam, msg.lParam);
}

int PumpWaitingMessages(uint32_t timeoutMs)
{
    Queue& queue = MyQueue();
    std::unique_lock<std::mutex> guard(Reg().lock);
    const auto waiting = [&] { return !queue.sent.empty() || !queue.posted.empty(); };
    if (timeoutMs == 0xFFFFFFFFu)
        queue.wake.wait(guard, waiting);
    else
        queue.wake.wait_for(guard, std::chrono::milliseconds(timeoutMs), waiting);
    int count = 0;
    for (;;)
    {
        if (!queue.sent.empty())
        {
            HandleOneSent(queue, guard);
        }
        else if (!queue.posted.empty())
        {
            const ThreadMessage msg = queue.posted.front();
            queue.posted.pop_front();
            guard.unlock();
            DispatchThreadMessage(msg, true);
            guard.lock();
        }
        else
        {
            return count;
        }
        ++count;
    }
}

bool PostThreadMessageTo(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    std::lock_guard<std::mutex> guard(Reg().lock);
    auto found = Reg().queues.find(threadId);
    if (found == Reg().queues.end()) return false;
    PostTo(*found->second, nullptr, message, wParam, lParam);
    return true;
}

bool PostQuitTo(uint32_t threadId)
{
    return PostThreadMessageTo(threadId, kMsgQuit, 0, 0);
}

WindowHandle CreateMessageWindow(WindowProc proc)
{
    if (!proc) return nullptr;
    Queue& queue = MyQueue();
    std::lock_guard<std::mutex> guard(Reg().lock);
    const uintptr_t key = Reg().nextWindow;
    Reg().nextWindow += 0x10;
    Reg().windows.emplace(key, Window{proc, &queue});
    return reinterpret_cast<WindowHandle>(key);
}

bool DestroyMessageWindow(WindowHandle window)
{
    std::lock_guard<std::mutex> guard(Reg().lock);
    auto found = Reg().windows.find(Key(window));
    if (found == Reg().windows.end() || found->second.owner != t_slot.queue.get()) return false;
    Queue* owner = found->second.owner;
    Reg().windows.erase(found);
    // Senders still waiting for this window get 0 now rather than whenever the owner next looks.
    for (auto message = owner->sent.begin(); message != owner->sent.end();)
    {
        if ((*message)->window == Key(window))
        {
            Finish(*message, 0);
            message = owner->sent.erase(message);
        }
        else
        {
            ++message;
        }
    }
    return true;
}

bool IsWindowAlive(WindowHandle window)
{
    std::lock_guard<std::mutex> guard(Reg().lock);
    return Reg().windows.count(Key(window)) != 0;
}

bool PostWindowMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    std::lock_guard<std::mutex> guard(Reg().lock);
    auto found = Reg().windows.find(Key(window));
    if (found == Reg().windows.end()) return false;
    PostTo(*found->second.owner, window, message, wParam, lParam);
    return true;
}

namespace
{
intptr_t Send(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam,
              const std::atomic<int32_t>* stop)
{
    Queue& me = MyQueue();
    std::unique_lock<std::mutex> guard(Reg().lock);
    auto found = Reg().windows.find(Key(window));
    if (found == Reg().windows.end()) return 0;
    if (found->second.owner == &me)
    {
        const WindowProc proc = found->second.proc;
        guard.unlock();
        return proc(window, message, wParam, lParam);
    }
    const auto sent = std::make_shared<SentMessage>(SentMessage{Key(window), message, wParam, lParam, &me});
    Queue* owner = found->second.owner;
    owner->sent.push_back(sent);
    owner->wake.notify_all();
    // While waiting, handle what others send to this thread: two threads sending to each other
    // both get their answers. A stop flag is looked at every few milliseconds.
    while (!sent->done)
    {
        if (stop && stop->load() != 0)
        {
            sent->sender = nullptr;
            std::erase(owner->sent, sent);
            return 0;
        }
        if (!me.sent.empty())
            HandleOneSent(me, guard);
        else if (stop)
            me.wake.wait_for(guard, std::chrono::milliseconds(5));
        else
            me.wake.wait(guard);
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
