#include "platform/NameLookup.h"

#include "DetachedThread.h"
#include "PosixApi.h"
#include "platform/Socket.h"

#include <condition_variable>
#include <mutex>
#include <string>

// Each look-up runs on a detached thread of its own (DetachedThread.h); a cancelled caller
// leaves it, and the thread drops its answer when it ends.
namespace platform
{
namespace
{
struct Job
{
    std::mutex lock;
    std::condition_variable changed;
    std::string host;
    bool done = false;      // under lock, with the fields below
    bool abandoned = false; // under lock: the caller was cancelled
    bool ok = false;
    uint32_t address = 0;
    int error = 0;
};

void RunJob(Job& job)
{
    uint32_t address = 0;
    const bool ok = SocketResolve(job.host.c_str(), &address);
    const int error = ok ? 0 : SocketLastError();
    {
        std::lock_guard<std::mutex> guard(job.lock);
        job.ok = ok;
        job.address = address;
        job.error = error;
        job.done = true;
    }
    job.changed.notify_all();
}
} // namespace

struct NameLookup::State
{
    mutable std::mutex lock;
    bool cancelled = false;   // under lock
    std::shared_ptr<Job> job; // under lock: the look-up being waited for
};

NameLookup::NameLookup() : m_state(std::make_shared<State>()) {}

NameLookup::~NameLookup() = default;

bool NameLookup::Resolve(const char* host, uint32_t* address)
{
    if (!host || !address) return SocketResolve(host, address);
    const in_addr_t dotted = inet_addr(host);
    if (dotted != INADDR_NONE)
    {
        *address = dotted;
        return true;
    }
    auto job = std::make_shared<Job>();
    job->host = host;
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        if (m_state->cancelled)
        {
            SocketSetLastError(kSockInterrupted);
            return false;
        }
        m_state->job = job;
    }
    // Without a thread the look-up is made here, as it would be without a stop to wait for.
    if (!StartDetached(job, &RunJob))
    {
        {
            std::lock_guard<std::mutex> guard(m_state->lock);
            m_state->job.reset();
        }
        return SocketResolve(host, address);
    }
    std::unique_lock<std::mutex> wait(job->lock);
    job->changed.wait(wait, [&] { return job->done || job->abandoned; });
    const bool done = job->done;
    const bool ok = job->ok;
    const uint32_t found = job->address;
    const int error = job->error;
    wait.unlock();
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        m_state->job.reset();
    }
    if (!done)
    {
        SocketSetLastError(kSockInterrupted);
        return false;
    }
    if (!ok)
    {
        SocketSetLastError(error);
        return false;
    }
    *address = found;
    return true;
}

void NameLookup::Cancel()
{
    std::shared_ptr<Job> job;
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        m_state->cancelled = true;
        job = m_state->job;
    }
    if (!job) return;
    {
        std::lock_guard<std::mutex> guard(job->lock);
        job->abandoned = true;
    }
    job->changed.notify_all();
}

void NameLookup::Reset()
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->cancelled = false;
}

bool NameLookup::Cancelled() const
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->cancelled;
}
} // namespace platform
