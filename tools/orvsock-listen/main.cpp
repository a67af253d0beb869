// orvsock-listen: a host program for OrvSock. It loads the module by path, creates a window
// for its notifications, registers lines and key, starts the service, prints what arrives and
// stops through OrvSockStop on Ctrl-C or after --seconds.

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "ListenOptions.h"
#include "OrvSock.h"
#include "platform/Clock.h"
#include "platform/Library.h"
#include "platform/LocalTime.h"
#include "platform/Messages.h"
#include "platform/Module.h"
#include "platform/Terminal.h"

namespace
{
// Sits above the start of the range for private messages so that WindowProc can tell the module's
// notifications from other traffic. The same value goes to OrvSockInit.
const uint32_t kNotifyMessage = platform::kMsgUser + 0x100;

// Set by OnSignal and by WindowProc on the ended notification, read by the loop in main. It is
// atomic because a signal can interrupt that loop at any point.
std::atomic<bool> g_stop{false};

struct Api
{
    OrvSockApi fn{}; // the nine functions, looked up by the names of OrvSock.h's list
    // The module's own message windows (Linux); null where the system has windows.
    OrvCreateWindowFn createWindow = nullptr;
    OrvDestroyWindowFn destroyWindow = nullptr;
    OrvPumpMessagesFn pumpMessages = nullptr;
} g_api;

// The cast is unchecked: F has to match the real signature of the exported function. A failed
// lookup shows up as a null pointer, which main tests.
template <typename F> F Find(const platform::Library& library, const char* name)
{
    return reinterpret_cast<F>(library.Find(name));
}

// The format must hold exactly one %s. Variable text belongs in the second argument, where a
// percent sign in it is printed as is.
void Print(const char* format, const std::string& text = std::string())
{
    std::tm now{};
    platform::ToLocalTime(platform::CurrentSeconds(), now);
    std::printf("%02d:%02d:%02d  ", now.tm_hour, now.tm_min, now.tm_sec);
    std::printf(format, text.c_str());
    std::printf("\n");
    // Without the flush, lines would sit in the buffer when the output goes to a pipe or a file.
    std::fflush(stdout);
}

// Handles the codes that WindowProc has no case for. A zero handle has no items, so just the
// heading is printed. Otherwise the handle is removed last, after its items have been read.
void PrintMessage(uintptr_t code, intptr_t handle)
{
    char head[96];
    const int count = handle ? g_api.fn.OrvSockMsgCnt(handle) : 0;
    std::snprintf(head, sizeof head, "message 0x%06X, %d item(s)", static_cast<unsigned>(code), count);
    Print("%s", head);
    for (int i = 0; i < count; ++i)
    {
        const char* item = g_api.fn.OrvSockMsg(handle, i);
        // Item 0 with the text abc prints as "[0] abc"; a null item prints as empty text.
        Print("    [%s", std::to_string(i) + "] " + platform::AnsiForTerminal(item ? item : ""));
    }
    if (handle) g_api.fn.OrvSockMsgRemove(handle);
}

// wParam selects the event, and the meaning of lParam depends on it: a success flag for login, a
// count of failed attempts for disconnected, a message handle in the default case.
intptr_t WindowProc(void*, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (message != kNotifyMessage) return 0;
    switch (wParam)
    {
    case ORVSOCK_NOTIFY_STARTED:
        Print("%s", "started");
        return 0;
    case ORVSOCK_NOTIFY_CONNECTED:
        Print("connected (port %s)", std::to_string(g_api.fn.OrvSockPort()));
        return 0;
    case ORVSOCK_NOTIFY_LOGIN:
        Print("%s", lParam ? "login sent" : "login NOT sent");
        return 0;
    case ORVSOCK_NOTIFY_DISCONNECTED:
        Print("disconnected (failed attempts: %s)", std::to_string(lParam));
        return 0;
    case ORVSOCK_NOTIFY_NEED_SERVER:
        Print("%s", "needs connection information: allowed");
        // The one non-zero answer: it is how the host grants the request.
        return 1;
    case ORVSOCK_NOTIFY_ENDED:
        Print("%s", "ended");
        g_stop = true;
        return 0;
    default:
        PrintMessage(wParam, lParam);
        return 0;
    }
}

bool ReadKey(const std::string& path, std::string& key)
{
    std::FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (!file) return false;
    char buffer[1024];
    size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
    if (file != stdin) std::fclose(file);
    key.assign(buffer, n);
    // Strips line ends left by an editor or echo, so "abc\r\n" becomes "abc". Spaces stay part of
    // the key.
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r'))
        key.pop_back();
    return true;
}

extern "C" void OnSignal(int)
{
    g_stop = true;
}
} // namespace

// Returns 2 for unusable arguments or key file, 1 when the library, window or session fails, 0
// after a normal stop.
int main(int argc, char** argv)
{
    ListenOptions options;
    std::string error;
    if (!ParseListenOptions(argc, argv, options, error))
    {
        std::fprintf(stderr, "orvsock-listen: %s\n\n%s", error.c_str(), ListenUsage());
        return 2;
    }
    if (options.help)
    {
        std::printf("%s", ListenUsage());
        return 0;
    }
    std::string key;
    if (!options.keyFile.empty() && !ReadKey(options.keyFile, key))
    {
        std::fprintf(stderr, "orvsock-listen: cannot read the key file %s\n", options.keyFile.c_str());
        return 2;
    }

    std::string path = options.library;
    if (path.empty())
    {
        std::string self = platform::ModuleFilePath();
        // For /opt/x/orvsock-listen the last separator is at 6, so the first 7 characters,
        // /opt/x/, are kept. With no separator, npos + 1 wraps to 0 and the bare file name
        // remains.
        path = self.substr(0, self.find_last_of(platform::PathSeparator()) + 1) +
               platform::LibraryFileName("OrvSock");
    }
    platform::Library library;
    if (!library.Load(path))
    {
        std::fprintf(stderr, "orvsock-listen: cannot load %s: %s\n", path.c_str(), library.Error().c_str());
        return 1;
    }
    const char* missing = nullptr;
// Expands once per entry of the list, using the name both as field and as lookup string. The first
// absent name is kept for the error message.
#define ORV_LISTEN_FIND(ret, name, type, params)                                                             \
    g_api.fn.name = Find<type>(library, #name);                                                              \
    if (!g_api.fn.name && !missing) missing = #name;
    ORVSOCK_FUNCTIONS(ORV_LISTEN_FIND)
#undef ORV_LISTEN_FIND
    g_api.createWindow = Find<OrvCreateWindowFn>(library, "OrvCreateWindow");
    g_api.destroyWindow = Find<OrvDestroyWindowFn>(library, "OrvDestroyWindow");
    g_api.pumpMessages = Find<OrvPumpMessagesFn>(library, "OrvPumpMessages");
    // The three window functions don't count as missing; a null one selects its platform
    // counterpart below.
    if (missing)
    {
        std::fprintf(stderr, "orvsock-listen: %s lacks %s, one of the nine functions\n", path.c_str(),
                     missing);
        return 1;
    }

    void* window =
        g_api.createWindow ? g_api.createWindow(&WindowProc) : platform::CreateMessageWindow(&WindowProc);
    if (!window)
    {
        std::fprintf(stderr, "orvsock-listen: cannot create a window\n");
        return 1;
    }
    auto pump = [](uint32_t ms)
    { return g_api.pumpMessages ? g_api.pumpMessages(ms) : platform::PumpWaitingMessages(ms); };

    // Installed before the session starts, so a Ctrl-C during startup makes the loop below exit at
    // once and still reach OrvSockStop.
    std::signal(SIGINT, &OnSignal);
    std::signal(SIGTERM, &OnSignal);

    if (!g_api.fn.OrvSockInit(options.userCode, options.userId, window, kNotifyMessage))
    {
        std::fprintf(stderr, "orvsock-listen: OrvSockInit failed\n");
        return 1;
    }
    for (const auto& [kind, line] : options.lines)
        g_api.fn.OrvSockSetLine(kind, line.c_str());
    g_api.fn.OvrSetAuthKey(key.c_str());
    if (!g_api.fn.OrvSockStart(options.url.c_str(), options.timeout))
    {
        std::fprintf(stderr,
                     "orvsock-listen: OrvSockStart refused (is another session of this user running?)\n");
        g_api.fn.OrvSockStop();
        return 1;
    }
    Print("listening for user %s", std::to_string(options.userId));

    // Unsigned subtraction survives a wrap of the counter: from 4294967000 to 704 gives 1000 ms,
    // which ends a run of one second.
    const uint32_t begin = platform::TickCount();
    while (!g_stop)
    {
        pump(100);
        if (options.seconds > 0 &&
            platform::TickCount() - begin >= static_cast<uint32_t>(options.seconds) * 1000u)
            break;
    }
    // Stop comes before the window is destroyed, because the module was given that window for its
    // notifications.
    g_api.fn.OrvSockStop();
    Print("%s", "stopped");
    if (g_api.destroyWindow)
        g_api.destroyWindow(window);
    else
        platform::DestroyMessageWindow(window);
    return 0;
}
