#include "RetiredRelease.h"

#include <memory>
#include <new>
#include <utility>

#include "platform/Thread.h"

namespace
{
uint32_t FreeRetired(void* context)
{
    delete static_cast<CMsgInbox::Retired*>(context);
    return 0;
}
} // namespace

void ReleaseRetired(CMsgInbox::Retired retired, bool apart)
{
    if (!apart || retired.Count() < kReleaseApartFrom) return; // freed as retired goes
    std::unique_ptr<CMsgInbox::Retired> moved(new (std::nothrow) CMsgInbox::Retired(std::move(retired)));
    if (!moved) return;
    // Nobody waits for the thread: its handle goes at once, the thread runs to its end.
    if (platform::ThreadHandle::Start(&FreeRetired, moved.get(), false)) moved.release();
}
