#include "platform/Thread.h"

#include "StaticTls.h"
#include "ThreadQueue.h"
#include "platform/Process.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace platform
{
namespace
{
ORV_STATIC_TLS thread_local uint32_t t_lastError = 0;
} // namespace

// Every thread is joined, never detached while anyone may still wait for it: a wait returns
// only once the thread has wholly ended, its thread-local clean-up (the system libraries' as
// well as ours) included, so that a host that exits right after a stop leaves nothing behind.
// A thread that ends hands its record to the ended list; whoever comes first joins it: a wait
// for it, the next Start, or the module's exit.
struct ThreadHandle::State
{
    std::mutex lock;
    std::condition_variable changed;
    std::thread thread;
    ThreadBody body = nullptr;
    void* context = nullptr;
    uint32_t id = 0;
    bool running = false; // the thread has recorded its id
    bool resumed = false;
    bool done = false;
    uint32_t exitCode = kThreadStillActive;

    ~State()
    {
        if (!thread.joinable()) return;
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }

    // Joins the thread once it is done; called with lock held, never on the thread itself.
    void JoinLocked()
    {
        if (done && thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
    }

    static void Main(std::shared_ptr<State> self);
};

namespace
{
// Threads that have ended and that no wait has joined yet. Never destroyed: threads end while
// static objects are destroyed at exit.
struct EndedThreads
{
    std::mutex lock;
    std::vector<std::shared_ptr<ThreadHandle::State>> states;
    bool exiting = false; // after the exit's sweep, an ending thread detaches itself
};

EndedThreads& Ended()
{
    static auto* ended = new EndedThreads();
    return *ended;
}

void JoinEnded()
{
    std::vector<std::shared_ptr<ThreadHandle::State>> states;
    {
        std::lock_guard<std::mutex> guard(Ended().lock);
        states.swap(Ended().states);
    }
    for (const auto& state : states)
    {
        std::lock_guard<std::mutex> guard(state->lock);
        state->JoinLocked();
    }
}

// At the module's exit the ended threads are joined, so none is left half-way through its end.
struct JoinEndedAtExit
{
    ~JoinEndedAtExit()
    {
        JoinEnded();
        std::lock_guard<std::mutex> guard(Ended().lock);
        Ended().exiting = true;
    }
} g_joinEndedAtExit;
} // namespace

void ThreadHandle::State::Main(std::shared_ptr<State> self)
{
    {
        std::unique_lock<std::mutex> guard(self->lock);
        self->id = ThreadId();
        self->running = true;
        self->changed.notify_all();
        self->changed.wait(guard, [&] { return self->resumed; });
    }
    // Nothing a body throws ends the process: the thread ends with the code of a failure.
    uint32_t code = 1;
    try
    {
        code = self->body(self->context);
    }
    catch (...)
    {
    }
    // Windows destroys a thread's windows before its handle is signalled: do the same.
    RetireThreadQueue();
    {
        std::lock_guard<std::mutex> guard(self->lock);
        self->exitCode = code;
        self->done = true;
        self->changed.notify_all();
    }
    // Left for a wait, the next Start or the exit to join; once the exit's sweep has run, the
    // thread lets itself go instead.
    bool exiting;
    {
        std::lock_guard<std::mutex> guard(Ended().lock);
        exiting = Ended().exiting;
        // Without memory for the list the record stays with its handles: a wait joins the
        // thread, and the last one to let the record go joins or lets the thread go.
        if (!exiting) try
            {
                Ended().states.push_back(self);
            }
            catch (...)
            {
            }
    }
    if (exiting)
    {
        // A wait that holds the lock is joining this thread: then there is nothing to let go.
        std::unique_lock<std::mutex> guard(self->lock, std::try_to_lock);
        if (guard.owns_lock() && self->thread.joinable()) self->thread.detach();
    }
}

ThreadHandle ThreadHandle::Start(ThreadBody body, void* context, bool suspended)
{
    if (!body)
    {
        t_lastError = EINVAL;
        return ThreadHandle();
    }
    JoinEnded();
    std::shared_ptr<State> state;
    try
    {
        state = std::make_shared<State>();
    }
    catch (const std::bad_alloc&)
    {
        t_lastError = ENOMEM;
        return ThreadHandle();
    }
    state->body = body;
    state->context = context;
    {
        // The lock keeps the new thread from touching the state until the std::thread member
        // has been written.
        std::unique_lock<std::mutex> guard(state->lock);
        try
        {
            state->thread = std::thread(&State::Main, state);
        }
        catch (const std::system_error& error)
        {
            t_lastError = static_cast<uint32_t>(error.code().value());
            return ThreadHandle();
        }
        catch (const std::bad_alloc&)
        {
            t_lastError = ENOMEM;
            return ThreadHandle();
        }
        state->changed.wait(guard, [&] { return state->running; });
    }
    ThreadHandle handle(std::move(state));
    if (!suspended) handle.Resume();
    return handle;
}

bool ThreadHandle::Resume() const
{
    if (!m_state)
    {
        t_lastError = EINVAL;
        return false;
    }
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->resumed = true;
    m_state->changed.notify_all();
    return true;
}

uint32_t ThreadHandle::Id() const
{
    return m_state ? m_state->id : 0;
}

uintptr_t ThreadHandle::Value() const
{
    if (!m_state) return 0;
    std::lock_guard<std::mutex> guard(m_state->lock);
    return static_cast<uintptr_t>(m_state->thread.native_handle());
}

uint32_t ThreadHandle::Wait(uint32_t ms) const
{
    if (!m_state)
    {
        t_lastError = EINVAL;
        return kWaitFailed;
    }
    std::unique_lock<std::mutex> guard(m_state->lock);
    if (ms == kWaitForever)
        m_state->changed.wait(guard, [&] { return m_state->done; });
    else
        m_state->changed.wait_for(guard, std::chrono::milliseconds(ms), [&] { return m_state->done; });
    if (!m_state->done) return kWaitTimedOut;
    // Signalled only once the thread has wholly ended.
    m_state->JoinLocked();
    return kWaitSignaled;
}

bool ThreadHandle::ExitCode(uint32_t* code) const
{
    if (!m_state || !code)
    {
        t_lastError = EINVAL;
        return false;
    }
    std::lock_guard<std::mutex> guard(m_state->lock);
    *code = m_state->done ? m_state->exitCode : kThreadStillActive;
    return true;
}

uint32_t LastThreadError()
{
    return t_lastError;
}
} // namespace platform
