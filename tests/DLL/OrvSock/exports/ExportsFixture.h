#pragma once
// Shared pieces of the tests that drive the built module through its exports: the simulator
// with one notification server and an information service that names it, user ids of this
// process only, and one whole session run whose messages at the server are returned.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "OrvSockHost.h"
#include "SimulatorClient.h"
#include "TestTimes.h"

// A positive user id that no other test process uses at the same time: base + a number of this
// process + n. Bases keep the test binaries apart.
int64_t UniqueUserId(int64_t base, int n);

// The simulator, a notification server and an information service that names the server.
class SimulatedService
{
public:
    SimulatedService();
    // True when all three are there; otherwise Error() says why.
    bool Ready() const { return m_ready; }
    const std::string& Error() const { return sim.Error(); }
    // The information service's URL for OrvSockStart.
    std::string Url() const;

    SimulatorClient sim;
    int server = -1;
    int info = -1;
    uint16_t serverPort = 0;
    uint16_t infoPort = 0;

private:
    bool m_ready = false;
};

// What one session run left at the server and the host.
struct SessionRun
{
    bool ok = false;
    std::string failure;               // why ok is false
    std::vector<SimReceived> messages; // received from the session's connection, in order
    std::vector<uintptr_t> codes;      // the host's notifications, in order
};

// Inits a session on host with user code and id, lets configure() set lines and key, starts it,
// waits for its login, proves with a round trip (a notification the host receives) that the
// session is past its login and key, stops it and waits for the server to see the close.
SessionRun RunSession(SimulatedService& service, OrvSockHost& host, int32_t userCode, int64_t userId,
                      const std::function<void()>& configure);

// The codes without NOTIFY_NEED_SERVER: that one is sent, not posted, and is handled before any
// message posted earlier that still waits, so only the posted ones keep their order.
std::vector<uintptr_t> Posted(const std::vector<uintptr_t>& codes);

// A text item as the module hands it to the host (without the wire's NUL).
std::vector<std::string> Texts(const std::vector<SimReceived>& messages, size_t index);
