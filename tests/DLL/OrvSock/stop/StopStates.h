#pragma once
// Stopping a session through the exports from each state it can be in, against the simulator:
// the session is brought into the state, OrvSockStop is timed on the host's thread, and what
// reached the server and the host window once the stop had begun is collected. Free of the
// test framework, so that the stop benchmark runs the same states.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "OrvSockHost.h"

// The host's window for the session's notifications: it records each one with the time it was
// handled and whether the stop had begun by then, and runs the test's own code in the handler.
class RecordingWindow
{
public:
    struct Entry
    {
        uintptr_t wParam = 0;
        intptr_t lParam = 0;
        uint32_t tick = 0;      // platform::TickCount when handled
        bool afterStop = false; // handled once MarkStop had been called
    };

    explicit RecordingWindow(OrvSockHost& host); // on the calling thread, which must pump it
    ~RecordingWindow();
    RecordingWindow(const RecordingWindow&) = delete;
    RecordingWindow& operator=(const RecordingWindow&) = delete;

    void* Handle() const { return m_window; }
    void MarkStop() { m_stopping.store(true); }
    bool Stopping() const { return m_stopping.load(); }

    std::vector<Entry> Entries() const;
    std::vector<Entry> AfterStop() const;
    size_t CountOf(uintptr_t wParam) const;
    // Codes as text for messages: "0x10004(1) 0x10005".
    static std::string Describe(const std::vector<Entry>& entries);

    // Runs in the handler for every notification after it was recorded; for NOTIFY_NEED_SERVER
    // its result is the answer. Unset: needServerAnswer.
    std::function<intptr_t(const Entry&)> onNotify;
    std::atomic<intptr_t> needServerAnswer{1};

private:
    static intptr_t Proc(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam);
    intptr_t Handle(uintptr_t wParam, intptr_t lParam);

    OrvSockHost& m_host;
    void* m_window = nullptr;
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_lock;
    std::vector<Entry> m_entries;
};

// The states of the table. Each name is the one the test and the benchmark print.
enum class StopState
{
    ConnectedIdle,          // logged in, key sent, waiting for the server
    ConnectPending,         // the connect to a server whose connects never complete
    NeedServerUnanswered,   // NOTIFY_NEED_SERVER sent, the host has not looked at its queue
    ReconnectPause,         // early in the 5-second pause after a refused connect
    ReconnectPauseLastSec,  // in the pause's last second
    InfoNeverAnswers,       // the information service accepted the request and never answers
    InfoAnswersAfter5s,     // it answers after 5 s
    InfoDrips,              // it writes its answer 2 bytes a second
    InfoLargeReply,         // its reply is 16 MB
    InfoNamesHangingServer, // the stop lands in the request; the reply names a server whose connects hang
    DuringPreConnect,       // the stop lands in the request; the reply names a live server
    ResolverHangs,          // the reply names the server by a host name whose look-up never ends
    LoginBeingBuilt,        // 20,000 lines, each also in the caller-id and SMS lists
    LoginBeingSent,         // 20,000 long lines to a server that never reads
};

struct StopStateInfo
{
    StopState state;
    const char* name;
};
const std::vector<StopStateInfo>& AllStopStates();
// For the test framework's messages: the state's name.
void PrintTo(const StopStateInfo& info, std::ostream* out);
bool StopStateByName(const std::string& name, StopState* state);

struct StopOutcome
{
    bool reached = false;              // the session got into the state
    std::string skipped;               // why the state cannot be had here (then not reached)
    std::string failure;               // why not, or what went wrong around the stop
    uint32_t stopMs = 0;               // how long OrvSockStop took
    int64_t stopNs = 0;                // the same by the options' clock (else stopMs in ns)
    std::vector<std::string> problems; // what reached the server or the host after the stop began
};

// Options of one run.
struct StopRunOptions
{
    int64_t userId = 0;
    bool log = false;               // an empty QuroLog.log beside the module
    bool checks = true;             // false: time the stop only (the benchmark)
    uint32_t observeMs = 300;       // how long to watch after the stop for late posts and traffic
    int64_t (*clockNs)() = nullptr; // a finer clock for stopNs (the benchmark's)
    std::string tag;                // added to the host's folder name (runs in one process need their own)
};

// Brings a fresh host and session into state, stops it and reports. progress (when set) gets a
// line before the stop, so that a run killed in a hanging stop says where it was.
StopOutcome RunStop(StopState state, const StopRunOptions& options,
                    const std::function<void(const std::string&)>& progress = {});

// The login's lines for the two login states.
std::vector<std::string> ManyLines(int count, size_t length);

// Commands at the server.
constexpr uint32_t kCmdLogin = 0x13000001;
constexpr uint32_t kCmdAuth = 0x13000101;
constexpr uint32_t kCmdPing = 0x10F00000;
