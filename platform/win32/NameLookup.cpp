#include "platform/NameLookup.h"

#include "WinApi.h"
#include "platform/Socket.h"
#include "platform/Thread.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

// The look-up is the system's asynchronous GetAddrInfoExW, which the system runs on a thread of
// its own and reports through an event: a cancelled caller asks the system to cancel it and
// leaves it, and what the system still writes goes into a block of the process heap that the
// module leaves behind (freed by a later look-up once the system is done with it). No code of
// the module runs for it, so the module may be unloaded meanwhile. Systems before Windows 8
// have no asynchronous look-up: there it runs on a thread of the module's own, which keeps the
// module loaded until the look-up has ended.
namespace platform
{
namespace
{
using GetAddrInfoExWFn = INT(WSAAPI*)(PCWSTR, PCWSTR, DWORD, LPGUID, const ADDRINFOEXW*, PADDRINFOEXW*,
                                      timeval*, LPOVERLAPPED, LPLOOKUPSERVICE_COMPLETION_ROUTINE, LPHANDLE);
using FreeAddrInfoExWFn = void(WSAAPI*)(PADDRINFOEXW);
using GetAddrInfoExCancelFn = INT(WSAAPI*)(LPHANDLE);

// The system's asynchronous look-up: Windows 8 and later (and Wine) export the cancel call with it.
struct AsyncApi
{
    GetAddrInfoExWFn lookUp = nullptr;
    FreeAddrInfoExWFn free = nullptr;
    GetAddrInfoExCancelFn cancel = nullptr;
    bool Available() const { return lookUp && free && cancel; }
};

const AsyncApi& Async()
{
    static const AsyncApi api = []
    {
        AsyncApi found;
        HMODULE ws2 = nullptr;
        // Pinned: a look-up the module left may still run in it after the module is gone.
        if (!::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_PIN, "ws2_32.dll", &ws2) || !ws2) return found;
        found.lookUp = reinterpret_cast<GetAddrInfoExWFn>(
            reinterpret_cast<void*>(::GetProcAddress(ws2, "GetAddrInfoExW")));
        found.free = reinterpret_cast<FreeAddrInfoExWFn>(
            reinterpret_cast<void*>(::GetProcAddress(ws2, "FreeAddrInfoExW")));
        found.cancel = reinterpret_cast<GetAddrInfoExCancelFn>(
            reinterpret_cast<void*>(::GetProcAddress(ws2, "GetAddrInfoExCancel")));
        return found;
    }();
    return api;
}

// One asynchronous look-up: everything the system reads or writes until it signals the event.
struct Pending
{
    OVERLAPPED overlapped;
    ADDRINFOEXW hints;
    PADDRINFOEXW result;
    HANDLE cancelHandle;
    WCHAR name[1]; // the host's name, as long as it needs
};

Pending* NewPending(const std::wstring& name)
{
    const size_t bytes = sizeof(Pending) + name.size() * sizeof(WCHAR);
    auto* p = static_cast<Pending*>(::HeapAlloc(::GetProcessHeap(), HEAP_ZERO_MEMORY, bytes));
    if (!p) return nullptr;
    p->overlapped.hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!p->overlapped.hEvent)
    {
        ::HeapFree(::GetProcessHeap(), 0, p);
        return nullptr;
    }
    p->hints.ai_family = AF_INET;
    p->hints.ai_socktype = SOCK_STREAM;
    name.copy(p->name, name.size());
    p->name[name.size()] = 0;
    return p;
}

void FreePending(Pending* p)
{
    if (p->result) Async().free(p->result);
    ::CloseHandle(p->overlapped.hEvent);
    ::HeapFree(::GetProcessHeap(), 0, p);
}

// Look-ups that a cancel left to the system. Never destroyed: those still pending when the module
// goes are left to the process heap.
std::mutex& LeftLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}
std::vector<Pending*>& Left()
{
    static auto* left = new std::vector<Pending*>;
    return *left;
}

void Leave(Pending* p)
{
    std::lock_guard<std::mutex> guard(LeftLock());
    Left().push_back(p);
}

// Frees the left look-ups that the system has finished.
void FreeFinished()
{
    std::lock_guard<std::mutex> guard(LeftLock());
    std::vector<Pending*>& left = Left();
    for (size_t i = 0; i < left.size();)
    {
        if (::WaitForSingleObject(left[i]->overlapped.hEvent, 0) == WAIT_OBJECT_0)
        {
            FreePending(left[i]);
            left[i] = left.back();
            left.pop_back();
        }
        else
        {
            ++i;
        }
    }
}

bool FirstAddress(PADDRINFOEXW list, uint32_t* address)
{
    // The headers name the next entry's type apart from the list's, though it is the same.
    for (PADDRINFOEXW a = list; a; a = reinterpret_cast<PADDRINFOEXW>(a->ai_next))
        if (a->ai_family == AF_INET && a->ai_addr && a->ai_addrlen >= sizeof(sockaddr_in))
        {
            *address =
                static_cast<uint32_t>(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
            return true;
        }
    return false;
}

bool Fail(int error)
{
    ::WSASetLastError(error);
    return false;
}

// A look-up on a thread of the module's own, for systems without the asynchronous one.
struct Job
{
    std::string host;
    HANDLE done = nullptr; // set by the thread once the fields below are written
    bool ok = false;
    uint32_t address = 0;
    int error = 0;
    ~Job()
    {
        if (done) ::CloseHandle(done);
    }
};

uint32_t JobMain(void* context)
{
    const std::unique_ptr<std::shared_ptr<Job>> owned(static_cast<std::shared_ptr<Job>*>(context));
    Job& job = **owned;
    job.ok = SocketResolve(job.host.c_str(), &job.address);
    job.error = job.ok ? 0 : SocketLastError();
    ::SetEvent(job.done);
    return 0;
}
} // namespace

struct NameLookup::State
{
    HANDLE cancel = nullptr; // manual reset: set from Cancel to Reset
    std::atomic<bool> cancelled{false};
    ~State()
    {
        if (cancel) ::CloseHandle(cancel);
    }
};

NameLookup::NameLookup() : m_state(std::make_shared<State>())
{
    m_state->cancel = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

// What the system finished of the left look-ups is freed by the next look-up, not here: the
// session's look-up is destroyed when the module unloads, where no more than needed is done.
NameLookup::~NameLookup() = default;

namespace
{
// Waits for done or the cancel: true when done came.
bool WaitDone(HANDLE done, HANDLE cancel)
{
    const HANDLE handles[2] = {done, cancel};
    return ::WaitForMultipleObjects(cancel ? 2 : 1, handles, FALSE, INFINITE) == WAIT_OBJECT_0;
}

// -1: the system has no asynchronous look-up (or could not start one); else the result.
int ResolveAsync(const std::wstring& name, HANDLE cancel, uint32_t* address)
{
    const AsyncApi& api = Async();
    if (!api.Available()) return -1;
    FreeFinished();
    Pending* p = NewPending(name);
    if (!p) return -1;
    const INT rc = api.lookUp(p->name, nullptr, NS_DNS, nullptr, &p->hints, &p->result, nullptr,
                              &p->overlapped, nullptr, &p->cancelHandle);
    if (rc != WSA_IO_PENDING)
    {
        // Answered at once. Systems before Windows 8 refuse the overlapped form (WSAEINVAL).
        if (rc == WSAEINVAL)
        {
            FreePending(p);
            return -1;
        }
        const bool ok = rc == 0 && FirstAddress(p->result, address);
        FreePending(p);
        return ok ? 1 : (Fail(rc == 0 ? WSANO_DATA : rc), 0);
    }
    if (!WaitDone(p->overlapped.hEvent, cancel))
    {
        if (p->cancelHandle) api.cancel(&p->cancelHandle);
        Leave(p);
        return Fail(kSockInterrupted), 0;
    }
    // The system stores the look-up's result code in the overlapped structure's status.
    const int error = static_cast<int>(p->overlapped.Internal);
    const bool ok = error == 0 && FirstAddress(p->result, address);
    FreePending(p);
    return ok ? 1 : (Fail(error == 0 ? WSANO_DATA : error), 0);
}

bool ResolveOnThread(const char* host, HANDLE cancel, uint32_t* address)
{
    auto job = std::make_shared<Job>();
    job->host = host;
    job->done = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    auto* context = new std::shared_ptr<Job>(job);
    if (!job->done || !ThreadHandle::Start(&JobMain, context, false))
    {
        delete context;
        return SocketResolve(host, address);
    }
    if (!WaitDone(job->done, cancel)) return Fail(kSockInterrupted);
    if (!job->ok) return Fail(job->error);
    *address = job->address;
    return true;
}

std::wstring Wide(const char* text)
{
    const int n = ::MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], n);
    wide.resize(static_cast<size_t>(n - 1));
    return wide;
}
} // namespace

bool NameLookup::Resolve(const char* host, uint32_t* address)
{
    if (!host || !address) return SocketResolve(host, address);
    const unsigned long dotted = inet_addr(host);
    if (dotted != INADDR_NONE)
    {
        *address = static_cast<uint32_t>(dotted);
        return true;
    }
    if (m_state->cancelled.load()) return Fail(kSockInterrupted);
    const std::wstring name = Wide(host);
    if (!name.empty())
    {
        const int rc = ResolveAsync(name, m_state->cancel, address);
        if (rc >= 0) return rc == 1;
    }
    return ResolveOnThread(host, m_state->cancel, address);
}

void NameLookup::Cancel()
{
    m_state->cancelled.store(true);
    if (m_state->cancel) ::SetEvent(m_state->cancel);
}

void NameLookup::Reset()
{
    if (m_state->cancel) ::ResetEvent(m_state->cancel);
    m_state->cancelled.store(false);
}

bool NameLookup::Cancelled() const
{
    return m_state->cancelled.load();
}
} // namespace platform
