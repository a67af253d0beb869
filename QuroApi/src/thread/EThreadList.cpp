/*
 * Keeps a list of thread pointers under one lock, without owning or deleting the threads. A thread
 * added twice is held twice, and one removal takes out its first entry alone.
 */
#include "thread/EThreadList.h"

#include <algorithm>
#include <new>

#include "log/LogEntry.h"

int CEThreadList::AddThread(CEThread* thread)
{
    std::lock_guard<std::mutex> guard(m_lock);
    try
    {
        m_listThread.push_back(thread);
    }
    catch (const std::bad_alloc&)
    {
        // push_back leaves the list as it was when it throws.
        QLOG_RAW("CEThreadList::AddThread", "MEM FAIL");
        return 0;
    }
    return 1;
}

int CEThreadList::RemoveThread(CEThread* thread)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = std::find(m_listThread.begin(), m_listThread.end(), thread);
    if (found == m_listThread.end()) return 0;
    m_listThread.erase(found);
    return 1;
}

int CEThreadList::Count() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<int>(m_listThread.size());
}
