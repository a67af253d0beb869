// Constructor and destructor of a shared object that links this file. The object is linked
// with -z nodelete, so its code stays mapped while its own threads may still run; the
// destructor then runs only when the process exits.

#include "platform/ModuleEntry.h"

namespace
{
__attribute__((constructor)) void ModuleLoaded()
{
    // A shared object cannot refuse its load here; a failed start leaves the module inert.
    OrvModuleLoad();
}

__attribute__((destructor)) void ModuleUnloaded()
{
    OrvModuleUnload(true);
}
} // namespace
