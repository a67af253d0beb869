#include "platform/Thread.h"

#include "ThreadQueue.h"
#include "platform/Process.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform
{
namespace
{
thread_local uint32_t t_lastError = 0;
} // namespace

// The thread holds a reference of its own until its body and its message queue are done, so
// the last reference goes away either on the thread (which then detaches itself) or on
// another thread after that point (which then joins it, a matter of microseconds, so that the
// thread has wholly ended, its thread-local clean-up included, once a wait returns). A thread
// that nobody is waiting for when it ends, while its owner keeps a handle (a session that
// ended by itself and may never be stopped), detaches itself as well: no ended thread is left
// that nobody joins.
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

    static void Main(std::shared_ptr<State> self)
    {
        {
            std::unique_lock<std::mutex> guard(self->lock);
            self->id = ThreadId();
            self->running = true;
            self->changed.notify_all();
            self->changed.wait(guard, [&] { return self->resumed; });
        }
        const uint32_t code = self->body(self->context);
        // Windows destroys a thread's windows before its handle is signalled: do the same.
        RetireThreadQueue();
        {
            std::lock_guard<std::mutex> guard(self->lock);
            // One reference is this thread's, one the owner's; more mean a wait is under way.
            if (self.use_count() <= 2 && self->thread.joinable()) self->thread.detach();
            self->exitCode = code;
            self->done = true;
            self->changed.notify_all();
        }
    }
};

ThreadHandle ThreadHandle::Start(ThreadBody body, void* context, bool suspended)
{
    if (!body)
    {
        t_lastError = EINVAL;
        return ThreadHandle();
    }
    auto state = std::make_shared<State>();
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
    return m_state->done ? kWaitSignaled : kWaitTimedOut;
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
