#pragma once
// Between the Linux thread and message backends.

namespace platform
{
// Ends the calling thread's message queue: its windows are destroyed, messages sent to it
// return 0 to their senders, posts to it fail from now on. A later message call on the same
// thread starts a new queue.
void RetireThreadQueue();
} // namespace platform
