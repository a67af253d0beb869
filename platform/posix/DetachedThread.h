#pragma once
// A job on a detached thread of its own that shares its record with the caller: a caller that
// stops waiting (a stop, a time-out) leaves the record to the thread, which drops its share when
// it ends. The module is linked -z nodelete, so its code stays mapped for such a thread after the
// host's dlclose.

#include <pthread.h>

#include <memory>

namespace platform
{
// Runs run(*job) on a new detached thread; false when no thread could be started.
template <class Job> bool StartDetached(const std::shared_ptr<Job>& job, void (*run)(Job&))
{
    struct Start
    {
        std::shared_ptr<Job> job;
        void (*run)(Job&);
    };
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    auto* start = new Start{job, run};
    pthread_t thread;
    const bool started = pthread_create(
                             &thread, &attributes,
                             [](void* context) -> void*
                             {
                                 const std::unique_ptr<Start> owned(static_cast<Start*>(context));
                                 owned->run(*owned->job);
                                 return nullptr;
                             },
                             start) == 0;
    pthread_attr_destroy(&attributes);
    if (!started) delete start;
    return started;
}
} // namespace platform
