#pragma once
// CEThreadList: an optional registry of running threads, guarded by a lock.

#include <list>
#include <mutex>

class CEThread;

class CEThreadList
{
public:
    // Appends thread: 1, or 0 with a "MEM FAIL" line when no node could be allocated.
    int AddThread(CEThread* thread);
    // Removes thread: 1 when it was registered.
    int RemoveThread(CEThread* thread);
    int Count() const;

private:
    mutable std::mutex m_lock;
    std::list<CEThread*> m_listThread;
};
