#pragma once
// CEThreadWin: the worker behind a CEThread. It runs on its own thread with a message queue:
// calls the owner's Process, then dispatches messages until WM_QUIT, and deletes itself when
// the thread ends.

#include <cstdint>
#include <memory>

#include "platform/Thread.h"

class CEThread;

class CEThreadWin
{
public:
    CEThreadWin() = default;
    virtual ~CEThreadWin() = default;
    CEThreadWin(const CEThreadWin&) = delete;
    CEThreadWin& operator=(const CEThreadWin&) = delete;

    // Creates the thread of worker, suspended; from then on the thread owns the worker. Empty
    // when the thread could not be created (the worker is then deleted).
    static platform::ThreadHandle Begin(std::unique_ptr<CEThreadWin> worker);

    // 1: the thread goes on to Run.
    virtual int InitInstance();
    // The owner's Process, the SelfDel handling, then the message loop until WM_QUIT; returns
    // ExitInstance's result, the thread's exit code.
    virtual int Run();
    // The wParam of the WM_QUIT that ended the loop.
    virtual int ExitInstance();
    // Posts WM_QUIT to the worker's own thread.
    virtual int Quit();

    CEThread* m_pOwner = nullptr;

protected:
    platform::ThreadHandle m_hThread;
    uint32_t m_nThreadId = 0;
    uint32_t m_nQuitCode = 0;

private:
    static uint32_t ThreadMain(void* context);
};
