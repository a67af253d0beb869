#pragma once
// Window messages and thread message queues. A window belongs to the thread that created it and
// its procedure runs on that thread: a message posted to it waits in the thread's queue until
// the thread takes it; a message sent to it from another thread is handled the next time the
// owner looks at its queue (peek, get, pump, or while it waits in a send of its own), before
// any posted message, and the sender waits for the result. Windows: message-only windows and
// the user32 queues. Linux: an in-process emulation with the same rules; a send to a window
// whose thread has ended, or that was destroyed, returns 0 at once.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace platform
{
using WindowHandle = void*;
using WindowProc = intptr_t (*)(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);

enum : uint32_t
{
    kMsgQuit = 0x0012, // WM_QUIT: ends a message loop
    kMsgUser = 0x0400, // WM_USER: the first number a program uses for its own messages
};

// A message taken from a thread's queue.
struct ThreadMessage
{
    WindowHandle window = nullptr; // null for a message posted to the thread itself
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    uint32_t time = 0; // tick count when posted (Windows)
    int32_t pointX = 0;
    int32_t pointY = 0;
};

// Gives the calling thread its queue now, so that posts to its id succeed from the start.
void PrepareMessageQueue();

// Handles the messages sent to the calling thread, then looks at its first posted message:
// true with it in out (taken out of the queue when remove is set), false when none waits.
bool PeekThreadMessage(ThreadMessage& out, bool remove);
// Waits for the next posted message, handling sent messages meanwhile: 1 with it in out, 0
// when it is WM_QUIT, -1 on failure.
int GetThreadMessage(ThreadMessage& out);
// Calls the procedure of the message's window and returns its result (0 for a message without
// a live window). translate first turns key strokes into characters (Windows only).
intptr_t DispatchThreadMessage(const ThreadMessage& msg, bool translate);
// Gets one message and dispatches it; false when it was WM_QUIT or the get failed.
bool PumpOneMessage();
// Dispatches the calling thread's messages until WM_QUIT; returns the quit's wParam.
uint32_t RunMessageLoop();
// Waits up to timeoutMs for the calling thread's first message, then dispatches every waiting
// sent and posted message; returns how many it dispatched (Windows counts the sent messages
// that reached windows of CreateMessageWindow).
int PumpWaitingMessages(uint32_t timeoutMs);

// Posts to the queue of a thread; false when that thread has no queue (or has ended).
bool PostThreadMessageTo(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam);
bool PostQuitTo(uint32_t threadId);

// A window owned by the calling thread whose messages go to proc (Windows: a message-only
// window; system messages below kMsgUser get the default handling); null on failure.
WindowHandle CreateMessageWindow(WindowProc proc);
// Destroys a window of the calling thread; false when it is not a window or not this thread's.
bool DestroyMessageWindow(WindowHandle window);
bool IsWindowAlive(WindowHandle window);
// From any thread; false when the window does not exist.
bool PostWindowMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// The parameters of one of several messages posted at once.
struct PostParams
{
    uintptr_t wParam;
    intptr_t lParam;
};
// From any thread: posts count messages of this number to window, in order, as many
// PostWindowMessage calls would; how many were posted, from the first (a post that fails ends
// the run). Linux takes the window's queue once for all and wakes its thread once, after the
// last; Windows posts them one by one.
size_t PostWindowMessages(WindowHandle window, uint32_t message, const PostParams* posts, size_t count);
// Removes from the calling thread's queue the posted messages of this number for this window,
// without dispatching them; returns how many it removed.
int DiscardPostedMessages(WindowHandle window, uint32_t message);
// From any thread: the procedure's result once the owner has handled it; 0 when the window does
// not exist (or is destroyed, or its thread ends, before it was handled).
intptr_t SendWindowMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// SendWindowMessage that gives up when stop becomes nonzero before the owner has answered:
// then 0, and the owner's answer, whenever it comes, is dropped. Threads that stop a sender
// while their own window handles its message must not wait for that sender otherwise.
intptr_t SendWindowMessageUnlessStopped(WindowHandle window, uint32_t message, uintptr_t wParam,
                                        intptr_t lParam, const std::atomic<int32_t>& stop);
} // namespace platform
