#pragma once
// The load and unload notifications of a shared module, delivered to the module that compiles
// the backend's module/ModuleEntry.cpp into itself (Windows: DllMain; Linux: the shared
// object's constructor and destructor).

// Called once when the module is loaded; false fails the load where the platform can (Windows).
bool OrvModuleLoad();
// Called once when the module is unloaded. processExit: the whole process is ending, other
// threads may already be gone, and nothing may wait for them.
void OrvModuleUnload(bool processExit);
