#pragma once
// A host of the built OrvSock module for tests: copies the module (and the environment library
// beside it) into a scratch folder of its own, with whatever files the test wants next to it
// (QuroLog.log, OrvSockLimit.conf), loads it from there by path, creates a window for its
// notifications on the calling thread and records every notification it receives. Each host
// loads its own copy, so the module's one-per-process state starts fresh for every test.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "FileBytes.h"
#include "OrvSock.h"
#include "ScratchFolder.h"
#include "platform/Library.h"

struct HostNotification
{
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    // For message notifications: the items read through the exports when it arrived.
    std::vector<std::string> items;
    int32_t itemCount = 0;
};

class OrvSockHost
{
public:
    static constexpr uint32_t kMessage = 0x0400 + 0x77; // WM_USER + 0x77

    // files: name and content of files to place beside the module before it is loaded.
    explicit OrvSockHost(const std::string& name,
                         const std::vector<std::pair<std::string, std::string>>& files = {});
    ~OrvSockHost();
    OrvSockHost(const OrvSockHost&) = delete;
    OrvSockHost& operator=(const OrvSockHost&) = delete;

    bool Loaded() const { return m_loaded; }
    const std::string& Error() const { return m_error; }
    const std::string& Folder() const { return m_folder.Path(); }
    std::string File(const std::string& name) const { return m_folder.File(name); }
    platform::Library& Library() { return m_library; }

    // The host window (created on the constructing thread).
    void* Window() const { return m_window; }
    // A second window of the calling thread that records into the same list.
    void* CreateWindow();
    bool DestroyWindow(void* window);

    // Dispatches the calling thread's messages for ms milliseconds.
    void Pump(uint32_t ms);
    // Pumps until condition() holds or timeoutMs passed; the last value of condition().
    bool PumpUntil(const std::function<bool()>& condition, uint32_t timeoutMs);

    std::vector<HostNotification> Notifications() const;
    std::vector<uintptr_t> Codes() const; // wParam of every notification, in order
    size_t CountOf(uintptr_t wParam) const;
    void ClearNotifications();

    // The answer to NOTIFY_NEED_SERVER (1 allows the look-up) and whether a message
    // notification is read and removed through the exports as it arrives.
    std::atomic<intptr_t> needServerAnswer{1};
    std::atomic<bool> readAndRemove{true};
    std::atomic<int> needServerCount{0};

    OrvSockInitFn Init = nullptr;
    OrvSockStartFn Start = nullptr;
    OrvSockStopFn Stop = nullptr;
    OrvSockSetLineFn SetLine = nullptr;
    OrvSockMsgCntFn MsgCnt = nullptr;
    OrvSockMsgFn Msg = nullptr;
    OrvSockMsgRemoveFn MsgRemove = nullptr;
    OrvSockPortFn Port = nullptr;
    OvrSetAuthKeyFn SetAuthKey = nullptr;

private:
    static intptr_t WindowProc(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam);
    intptr_t Handle(uint32_t message, uintptr_t wParam, intptr_t lParam);

    ScratchFolder m_folder;
    platform::Library m_library;
    bool m_loaded = false;
    std::string m_error;
    void* m_window = nullptr;
    std::vector<void*> m_windows;
    OrvCreateWindowFn m_createWindow = nullptr;
    OrvDestroyWindowFn m_destroyWindow = nullptr;
    OrvPumpMessagesFn m_pumpMessages = nullptr;
    mutable std::mutex m_lock;
    std::vector<HostNotification> m_notifications;
};

// The path of a built module of this tree (OrvSock or AvrenApi), in the platform's form.
std::string BuiltModulePath(const char* base);
