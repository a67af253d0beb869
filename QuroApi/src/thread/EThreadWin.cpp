#include "thread/EThreadWin.h"

#include "log/LogEntry.h"
#include "platform/LocalTime.h"
#include "platform/Messages.h"
#include "thread/EThread.h"
#include "thread/EThreadList.h"

platform::ThreadHandle CEThreadWin::Begin(std::unique_ptr<CEThreadWin> worker)
{
    platform::ThreadHandle handle =
        platform::ThreadHandle::Start(&CEThreadWin::ThreadMain, worker.get(), true);
    // An empty handle means that no thread took the worker, so the unique_ptr still deletes it.
    if (!handle) return handle;
    // Written before the thread is resumed, so the thread sees them.
    worker->m_hThread = handle;
    worker->m_nThreadId = handle.Id();
    worker.release(); // deleted by ThreadMain when the thread ends
    return handle;
}

uint32_t CEThreadWin::ThreadMain(void* context)
{
    const std::unique_ptr<CEThreadWin> self(static_cast<CEThreadWin*>(context));
    // The queue exists before anyone posts to this thread's id.
    platform::PrepareMessageQueue();
    // The last guard of the thread: whatever a worker throws ends the thread, not the process.
    try
    {
        const int result = self->InitInstance() ? self->Run() : self->ExitInstance();
        return static_cast<uint32_t>(result);
    }
    catch (...)
    {
        QLOG_RAW("CEThreadWin::ThreadMain", "##### ERROR: EXCEPTION, THREAD ENDS");
        return 1;
    }
}

int CEThreadWin::InitInstance()
{
    return 1;
}

int CEThreadWin::Run()
{
    if (CEThread* owner = m_pOwner)
    {
        owner->m_tStart = platform::CurrentSeconds();
        // A body that throws has ended: the thread goes on to its end as after a return.
        try
        {
            owner->Process();
        }
        catch (...)
        {
            QLOG_RAW("CEThreadWin::Run", "##### ERROR: EXCEPTION IN Process()");
        }
        owner->m_tEnd = platform::CurrentSeconds();
        if (owner->m_pThreadList && owner->m_bSelfDel.load()) owner->m_pThreadList->RemoveThread(owner);
        if (owner->m_bSelfDel.load())
        {
            owner->Close();
            delete owner;
            m_pOwner = nullptr;
        }
    }
    platform::PostQuitTo(m_nThreadId);
    m_nQuitCode = platform::RunMessageLoop();
    return ExitInstance();
}

int CEThreadWin::ExitInstance()
{
    return static_cast<int>(m_nQuitCode);
}

int CEThreadWin::Quit()
{
    return platform::PostQuitTo(m_nThreadId) ? 1 : 0;
}
