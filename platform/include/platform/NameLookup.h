#pragma once
// A host name look-up that another thread can end. Resolve answers as SocketResolve does, but
// the look-up itself runs where a Cancel can leave it, so that a resolver that never answers
// holds up no stop: on Linux a thread of its own, on Windows the system's asynchronous look-up
// (cancelled where the system can; where it has none, a thread of its own that keeps the module
// loaded until it ends). An abandoned look-up runs on by itself and its answer is dropped;
// nothing of it uses the object or, once the module may be unloaded, the module's code.

#include <cstdint>
#include <memory>

namespace platform
{
class NameLookup
{
public:
    NameLookup();
    ~NameLookup();
    NameLookup(const NameLookup&) = delete;
    NameLookup& operator=(const NameLookup&) = delete;

    // The IPv4 address of host as SocketResolve gives it. A dotted address needs no look-up.
    // Once Cancel has been called (before or during the look-up): false with the last socket
    // error kSockInterrupted.
    bool Resolve(const char* host, uint32_t* address);
    // From any thread: ends a Resolve under way at once, and fails every later one until Reset.
    void Cancel();
    void Reset();
    bool Cancelled() const;

    struct State; // the backend's
private:
    std::shared_ptr<State> m_state;
};
} // namespace platform
