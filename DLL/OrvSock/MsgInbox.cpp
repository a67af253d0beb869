#include "MsgInbox.h"

#include <cstring>
#include <limits>
#include <new>

#include "protocol/BMBody.h"

struct CMsgInbox::Message
{
    static constexpr uint32_t kNoBytes = std::numeric_limits<uint32_t>::max();

    uint32_t nItems;
    uint32_t nCapacity;  // bytes of the allocation
    Message* pNextSpare; // in the inbox's chain of spares

    uint32_t* Offsets()
    {
        return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(this) + sizeof(Message));
    }
    char* Bytes() { return reinterpret_cast<char*>(Offsets() + nItems); }
};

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

CMsgInbox::Retired::~Retired()
{
    Free();
}

CMsgInbox::Retired::Retired(Retired&& other) noexcept
    : m_pBlocks(other.m_pBlocks), m_nCount(other.m_nCount), m_index(std::move(other.m_index))
{
    other.m_pBlocks = nullptr;
    other.m_nCount = 0;
    other.m_index.clear();
}

CMsgInbox::Retired& CMsgInbox::Retired::operator=(Retired&& other) noexcept
{
    if (this != &other)
    {
        Free();
        m_pBlocks = other.m_pBlocks;
        m_nCount = other.m_nCount;
        m_index = std::move(other.m_index);
        other.m_pBlocks = nullptr;
        other.m_nCount = 0;
        other.m_index.clear();
    }
    return *this;
}

void CMsgInbox::Retired::Free()
{
    FreeBlocks(m_pBlocks);
    m_pBlocks = nullptr;
    m_nCount = 0;
    m_index.clear();
}

CMsgInbox::~CMsgInbox()
{
    RemoveAll();
    m_retired.Free();
    while (m_pSpares)
    {
        Message* next = m_pSpares->pNextSpare;
        FreeMessage(m_pSpares);
        m_pSpares = next;
    }
    FreeMessage(m_pOffered.load());
}

// Copies the items of body into one allocation; null when there is no memory for it.
CMsgInbox::Message* CMsgInbox::Pack(const CBMBody& body)
{
    const int32_t items = body.GetCount();
    size_t bytes = 0;
    for (const CBMData* item : body)
        if (item->pData) bytes += static_cast<size_t>(item->nLength > 0 ? item->nLength : 0) + 1;
    if (items < 0 || bytes >= Message::kNoBytes) return nullptr;

    const size_t size = sizeof(Message) + sizeof(uint32_t) * static_cast<size_t>(items) + bytes;
    Message* msg = m_pOffered.exchange(nullptr);
    if (msg && msg->nCapacity < size)
    {
        FreeMessage(msg);
        msg = nullptr;
    }
    if (!msg)
    {
        msg = static_cast<Message*>(::operator new(size, std::nothrow));
        if (!msg) return nullptr;
        msg->nCapacity = static_cast<uint32_t>(size);
    }
    msg->nItems = static_cast<uint32_t>(items);
    uint32_t* offsets = msg->Offsets();
    char* out = msg->Bytes();
    uint32_t at = 0;
    for (const CBMData* item : body)
    {
        if (!item->pData)
        {
            *offsets++ = Message::kNoBytes;
            continue;
        }
        const uint32_t length = item->nLength > 0 ? static_cast<uint32_t>(item->nLength) : 0;
        *offsets++ = at;
        std::memcpy(out + at, item->pData.get(), length);
        out[at + length] = '\0';
        at += length + 1;
    }
    return msg;
}

void CMsgInbox::FreeMessage(Message* msg)
{
    ::operator delete(msg);
}

CMsgInbox::Message* CMsgInbox::RecycleLocked(Message* msg)
{
    if (!msg || m_nSpares >= kSpares || msg->nCapacity > kSpareMax) return msg;
    msg->pNextSpare = m_pSpares;
    m_pSpares = msg;
    ++m_nSpares;
    return nullptr;
}

void CMsgInbox::OfferSpareLocked()
{
    if (!m_pSpares || m_pOffered.load(std::memory_order_relaxed)) return;
    Message* spare = m_pSpares;
    Message* none = nullptr;
    if (m_pOffered.compare_exchange_strong(none, spare))
    {
        m_pSpares = spare->pNextSpare;
        --m_nSpares;
    }
}

CMsgInbox::Handle CMsgInbox::Append(CBMBody* body)
{
    if (!body) return 0;
    const Handle handle = Append(*body);
    DeleteBody(body);
    return handle;
}

CMsgInbox::Handle CMsgInbox::Append(const CBMBody& body)
{
    Message* msg = Pack(body);
    if (!msg) return 0;

    std::unique_lock<platform::ShortLock> guard(m_lock);
    OfferSpareLocked();
    if (!m_pFree && !AddBlockLocked())
    {
        msg = RecycleLocked(msg);
        guard.unlock();
        FreeMessage(msg);
        return 0;
    }
    Entry* entry = m_pFree;
    m_pFree = entry->pNext;
    *entry = Entry{nullptr, m_pLast, msg};
    if (m_pLast)
        m_pLast->pNext = entry;
    else
        m_pFirst = entry;
    m_pLast = entry;
    ++m_nCount;
    return reinterpret_cast<Handle>(entry);
}

bool CMsgInbox::AddBlockLocked()
{
    void* memory = ::operator new (sizeof(Block), std::align_val_t{kBlockAlign}, std::nothrow);
    if (!memory) return false;
    auto* block = new (memory) Block;
    try
    {
        m_blockIndex.insert(reinterpret_cast<uintptr_t>(block));
    }
    catch (const std::bad_alloc&)
    {
        ::operator delete (memory, std::align_val_t{kBlockAlign});
        return false;
    }
    block->pNext = m_pBlocks;
    if (!m_pBlocks) m_pOldestBlock = block;
    m_pBlocks = block;
    // The block's entries join the free chain in order: the first is taken first.
    for (int i = kBlockSize - 1; i >= 0; --i)
    {
        block->entries[i] = Entry{m_pFree, nullptr, nullptr};
        m_pFree = &block->entries[i];
    }
    return true;
}

CMsgInbox::Entry* CMsgInbox::FindLocked(Handle handle) const
{
    // Only an address inside a live block, at the start of one of its entries, is an entry.
    const uintptr_t base = handle & ~static_cast<uintptr_t>(kBlockAlign - 1);
    // The newest block, where a burst's handles lie, is known without the set.
    const bool newest = m_pBlocks && base == reinterpret_cast<uintptr_t>(m_pBlocks);
    if (!newest && m_blockIndex.find(base) == m_blockIndex.end()) return nullptr;
    auto* block = reinterpret_cast<Block*>(base);
    const uintptr_t first = reinterpret_cast<uintptr_t>(&block->entries[0]);
    if (handle < first) return nullptr;
    const uintptr_t offset = handle - first;
    if (offset % sizeof(Entry) != 0 || offset / sizeof(Entry) >= kBlockSize) return nullptr;
    Entry* entry = &block->entries[offset / sizeof(Entry)];
    // Free entries hold no message.
    return entry->pMsg ? entry : nullptr;
}

int32_t CMsgInbox::ItemCount(Handle handle)
{
    std::lock_guard<platform::ShortLock> guard(m_lock);
    Entry* entry = FindLocked(handle);
    return entry ? static_cast<int32_t>(entry->pMsg->nItems) : 0;
}

const char* CMsgInbox::Item(Handle handle, int32_t index)
{
    std::lock_guard<platform::ShortLock> guard(m_lock);
    Entry* entry = FindLocked(handle);
    if (!entry || index < 0 || static_cast<uint32_t>(index) >= entry->pMsg->nItems) return nullptr;
    const uint32_t offset = entry->pMsg->Offsets()[index];
    return offset == Message::kNoBytes ? nullptr : entry->pMsg->Bytes() + offset;
}

void CMsgInbox::Remove(Handle handle)
{
    Message* msg = nullptr;
    {
        std::lock_guard<platform::ShortLock> guard(m_lock);
        Entry* entry = FindLocked(handle);
        if (!entry) return;
        msg = RecycleLocked(UnlinkLocked(entry));
    }
    FreeMessage(msg);
}

void CMsgInbox::RemoveAll()
{
    for (;;)
    {
        Message* msg = nullptr;
        {
            std::lock_guard<platform::ShortLock> guard(m_lock);
            if (!m_pFirst)
            {
                ReleaseBlocksLocked();
                return;
            }
            msg = UnlinkLocked(m_pFirst);
        }
        FreeMessage(msg);
    }
}

void CMsgInbox::RetireAll()
{
    std::lock_guard<platform::ShortLock> guard(m_lock);
    if (m_nCount == 0)
    {
        ReleaseBlocksLocked();
        return;
    }
    // The blocks go to the retired chain as they are, their entries with them: every entry in
    // use holds its message, a free one none. Without the index no handle is found any more.
    m_pOldestBlock->pNext = m_retired.m_pBlocks;
    m_retired.m_pBlocks = m_pBlocks;
    m_retired.m_nCount += m_nCount;
    if (m_retired.m_index.empty())
        m_retired.m_index.swap(m_blockIndex);
    else
        m_blockIndex.clear();
    m_pBlocks = m_pOldestBlock = nullptr;
    m_pFree = m_pFirst = m_pLast = nullptr;
    m_nCount = 0;
}

CMsgInbox::Retired CMsgInbox::TakeRetired()
{
    std::lock_guard<platform::ShortLock> guard(m_lock);
    return std::move(m_retired);
}

void CMsgInbox::FreeBlocks(Block* blocks)
{
    while (blocks)
    {
        Block* next = blocks->pNext;
        for (Entry& entry : blocks->entries)
            FreeMessage(entry.pMsg);
        blocks->~Block();
        ::operator delete (blocks, std::align_val_t{kBlockAlign});
        blocks = next;
    }
}

CMsgInbox::Message* CMsgInbox::UnlinkLocked(Entry* entry)
{
    Message* msg = entry->pMsg;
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
    return msg;
}

void CMsgInbox::ReleaseBlocksLocked()
{
    if (m_nCount != 0) return;
    while (m_pBlocks)
    {
        Block* next = m_pBlocks->pNext;
        m_pBlocks->~Block();
        ::operator delete (m_pBlocks, std::align_val_t{kBlockAlign});
        m_pBlocks = next;
    }
    m_blockIndex.clear();
    m_pFree = nullptr;
    m_pFirst = m_pLast = nullptr;
    m_pOldestBlock = nullptr;
}

int32_t CMsgInbox::Count() const
{
    std::lock_guard<platform::ShortLock> guard(m_lock);
    return m_nCount;
}

int32_t CMsgInbox::BlockCount() const
{
    std::lock_guard<platform::ShortLock> guard(m_lock);
    return static_cast<int32_t>(m_blockIndex.size());
}
