// DllMain of a module that links this file: forwards load and unload.

#include "platform/ModuleEntry.h"

#include "../UnloadingThread.h"
#include "../WinApi.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    switch (reason)
    {
    case DLL_PROCESS_ATTACH:
        return OrvModuleLoad() ? TRUE : FALSE;
    case DLL_PROCESS_DETACH:
        // A non-null reserved pointer means the process is ending: its other threads are gone.
        // An unload holds the loader lock: its waits for the module's threads must not wait
        // for the system's end of a thread, which takes that lock.
        platform::SetUnloadingThread(true);
        OrvModuleUnload(reserved != nullptr);
        platform::SetUnloadingThread(false);
        return TRUE;
    default:
        return TRUE;
    }
}
