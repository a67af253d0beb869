#include "MsgInbox.h"

#include <new>

#include "protocol/BMBody.h"

namespace
{
void DeleteBody(CBMBody* body)
{
    if (body)
    {
        body->DeleteAll();
        delete body;
    }
}
} // namespace

CMsgInbox::~CMsgInbox()
{
    RemoveAll();
}

CMsgInbox::Handle CMsgInbox::Append(CBMBody* body)
{
    std::unique_lock<std::mutex> guard(m_lock);
    if (!m_pFree)
    {
        Block* block = new (std::nothrow) Block;
        if (!block)
        {
            guard.unlock();
            DeleteBody(body);
            return 0;
        }
        block->pNext = m_pBlocks;
        m_pBlocks = block;
        // The block's entries join the free chain in order: the first is taken first.
        for (int i = kBlockSize - 1; i >= 0; --i)
        {
            block->entries[i] = Entry{m_pFree, nullptr, nullptr};
            m_pFree = &block->entries[i];
        }
    }
    Entry* entry = m_pFree;
    m_pFree = entry->pNext;
    *entry = Entry{nullptr, m_pLast, body};
    if (m_pLast)
        m_pLast->pNext = entry;
    else
        m_pFirst = entry;
    m_pLast = entry;
    ++m_nCount;
    return reinterpret_cast<Handle>(entry);
}

CMsgInbox::Entry* CMsgInbox::FindLocked(Handle handle) const
{
    for (Entry* entry = m_pFirst; entry; entry = entry->pNext)
        if (reinterpret_cast<Handle>(entry) == handle) return entry->pBody ? entry : nullptr;
    return nullptr;
}

int32_t CMsgInbox::ItemCount(Handle handle)
{
    std::lock_guard<std::mutex> guard(m_lock);
    Entry* entry = FindLocked(handle);
    return entry ? entry->pBody->GetCount() : 0;
}

const char* CMsgInbox::Item(Handle handle, int32_t index)
{
    std::lock_guard<std::mutex> guard(m_lock);
    Entry* entry = FindLocked(handle);
    if (!entry || index < 0 || index >= entry->pBody->GetCount()) return nullptr;
    // GetAt rebuilds an index that no longer matches the item count.
    CBMData* item = entry->pBody->GetAt(index);
    return item ? item->pData.get() : nullptr;
}

void CMsgInbox::Remove(Handle handle)
{
    CBMBody* body = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        Entry* entry = FindLocked(handle);
        if (!entry) return;
        body = UnlinkLocked(entry);
    }
    DeleteBody(body);
}

void CMsgInbox::RemoveAll()
{
    for (;;)
    {
        CBMBody* body = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (!m_pFirst)
            {
                ReleaseBlocksLocked();
                return;
            }
            body = UnlinkLocked(m_pFirst);
        }
        DeleteBody(body);
    }
}

CBMBody* CMsgInbox::UnlinkLocked(Entry* entry)
{
    CBMBody* body = entry->pBody;
    if (entry->pPrev)
        entry->pPrev->pNext = entry->pNext;
    else
        m_pFirst = entry->pNext;
    if (entry->pNext)
        entry->pNext->pPrev = entry->pPrev;
    else
        m_pLast = entry->pPrev;
    *entry = Entry{m_pFree, nullptr, nullptr};
    m_pFree = entry;
    if (--m_nCount == 0) ReleaseBlocksLocked();
    return body;
}

void CMsgInbox::ReleaseBlocksLocked()
{
    if (m_nCount != 0) return;
    while (m_pBlocks)
    {
        Block* next = m_pBlocks->pNext;
        delete m_pBlocks;
        m_pBlocks = next;
    }
    m_pFree = nullptr;
    m_pFirst = m_pLast = nullptr;
}

int32_t CMsgInbox::Count() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_nCount;
}

int32_t CMsgInbox::BlockCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    int32_t n = 0;
    for (Block* block = m_pBlocks; block; block = block->pNext)
        ++n;
    return n;
}
