#pragma once
// The thread that runs the module's unload (DllMain's detach, under the loader lock). Its waits
// for the module's threads end when a thread reports that its body has returned: the system's
// end of a thread takes the loader lock, which the unload holds.

namespace platform
{
// Marks (or unmarks) the calling thread as the one that runs the unload.
void SetUnloadingThread(bool unloading);
// Whether the calling thread runs the unload.
bool OnUnloadingThread();
} // namespace platform
