#pragma once
// Notes whether a library file of a given name is present where the platform would load it
// from, without running any of its code: a file that someone placed there must never execute
// just because its presence is being checked.

namespace platform
{
class ProbeLibrary
{
public:
    ProbeLibrary() = default;
    ~ProbeLibrary() { Release(); }
    ProbeLibrary(const ProbeLibrary&) = delete;
    ProbeLibrary& operator=(const ProbeLibrary&) = delete;

    // Windows: maps fileName as a data file through the library search order (nothing in it is
    // run, no entry point is called). Linux: looks for a regular file of that name in this
    // module's folder and in the working directory (it is never loaded). True when found; the
    // object then holds it until Release.
    bool Find(const char* fileName);
    bool Held() const { return m_handle != nullptr; }
    // Lets go of what Find holds: the platform's result of unmapping (nonzero on success), 0 when
    // nothing was held.
    int Release();

private:
    void* m_handle = nullptr; // the data-file module on Windows, a marker on Linux
};
} // namespace platform
