#include "MsgInbox.h"

#include <cstring>
#include <limits>
#include <new>

#include "protocol/BMBody.h"

struct CMsgInbox::Message
{
    // Marks a null item, as distinct from an empty one. Pack refuses bodies whose texts reach this
    // size, so no real offset can equal it.
    static constexpr uint32_t kNoBytes = std::numeric_limits<uint32_t>::max();

    uint32_t nItems;
    uint32_t nCapacity; // bytes of the allocation
    union
    {
        Message* pNextSpare; // in the inbox's chain of spares
        Entry* pNextRemoved; // the message of a removed entry: the next removed entry
    };

    uint32_t* Offsets()
    {
        return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(this) + sizeof(Message));
    }
    // The texts start after the offsets, so nItems must be set before this is called.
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
    for (Message* chain : {m_pSpares, m_pAppendSpares})
        while (chain)
        {
            Message* next = chain->pNextSpare;
            FreeMessage(chain);
            chain = next;
        }
}

size_t CMsgInbox::PackedSize(const CBMBody& body)
{
    const int32_t items = body.GetCount();
    size_t bytes = 0;
    for (const CBMData* item : body)
        if (item->pData) bytes += static_cast<size_t>(item->nLength > 0 ? item->nLength : 0) + 1;
    if (items < 0 || bytes >= Message::kNoBytes) return 0;
    return sizeof(Message) + sizeof(uint32_t) * static_cast<size_t>(items) + bytes;
}

// Copies the items of body into spare, or into a new allocation when spare is null or too small
// (it is freed then); null when there is no memory for it.
CMsgInbox::Message* CMsgInbox::Pack(const CBMBody& body, size_t size, Message* spare)
{
    Message* msg = spare;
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
    msg->nItems = static_cast<uint32_t>(body.GetCount());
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
    if (!msg || m_nSpares >= kSpares || msg->nCapacity > kSpareMax ||
        m_nSpareBytes + msg->nCapacity > kSpareBytes)
        return msg;
    msg->pNextSpare = m_pSpares;
    m_pSpares = msg;
    ++m_nSpares;
    m_nSpareBytes += msg->nCapacity;
    return nullptr;
}

CMsgInbox::Handle CMsgInbox::Append(CBMBody* body)
{
    if (!body) return 0;
    const Handle handle = Append(*body);
    // The body is consumed even when Append failed and the handle is 0.
    DeleteBody(body);
    return handle;
}

CMsgInbox::Handle CMsgInbox::Append(const CBMBody& body, bool startsReceive)
{
    const size_t size = PackedSize(body);
    if (size == 0) return 0;

    // One lock hold: the removed entries unlinked, a spare allocation and an entry, linked at
    // the end without its message, which no look-up finds until the message is filled in and
    // published behind the lock.
    std::unique_lock<platform::ShortLock> guard(m_lock);
    Message* unusedMessages = (startsReceive || !m_pFree) && m_pRemoved.load(std::memory_order_relaxed)
                                  ? UnlinkRemovedLocked()
                                  : nullptr;
    // The spares come over all at once, so that the lock is not held while a spare that the
    // host's thread gave back is read (a cache miss).
    if (!m_pAppendSpares && m_pSpares)
    {
        m_pAppendSpares = m_pSpares;
        m_pSpares = nullptr;
        m_nSpares = 0;
        m_nSpareBytes = 0;
    }
    void* unused = nullptr; // a block that a removal made needless meanwhile
    if (!m_pFree)
    {
        // A new block is allocated outside the lock, which RemoveAll and RetireAll take too.
        guard.unlock();
        FreeChain(unusedMessages);
        unusedMessages = nullptr;
        void* memory = ::operator new (sizeof(Block), std::align_val_t{kBlockAlign}, std::nothrow);
        guard.lock();
        if (m_pRemoved.load(std::memory_order_relaxed)) unusedMessages = UnlinkRemovedLocked();
        // A removal that freed an entry meanwhile left the entry to take first.
        if (m_pFree)
            unused = memory;
        else if (memory)
            AddBlockLocked(memory);
        if (!m_pFree)
        {
            guard.unlock();
            FreeChain(unusedMessages);
            return 0;
        }
    }
    Entry* entry = m_pFree;
    m_pFree = entry->pNext;
    entry->pNext = nullptr;
    entry->pPrev = m_pLast;
    if (m_pLast)
        m_pLast->pNext = entry;
    else
        m_pFirst = entry;
    m_pLast = entry;
    ++m_nCount;
    m_nAppended.store(m_nAppended.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    guard.unlock();
    FreeChain(unusedMessages);
    if (unused) ::operator delete (unused, std::align_val_t{kBlockAlign});

    Message* spare = m_pAppendSpares;
    if (spare) m_pAppendSpares = spare->pNextSpare;
    Message* msg = Pack(body, size, spare);
    if (!msg)
    {
        // No memory for the message: the entry goes again, as if it had never been.
        Block* released = nullptr;
        Message* unlinked = nullptr;
        {
            std::lock_guard<platform::ShortLock> host(m_hostLock);
            std::lock_guard<platform::ShortLock> relock(m_lock);
            UnlinkLocked(entry);
            ++m_nRemoved;
            unlinked = UnlinkRemovedLocked();
            released = ReleaseBlocksLocked();
        }
        FreeChain(unlinked);
        FreeBlocks(released);
        return 0;
    }
    // A look-up under the host's lock alone may read the entry from now on.
    entry->pMsg.store(msg, std::memory_order_release);
    return reinterpret_cast<Handle>(entry);
}

void CMsgInbox::AddBlockLocked(void* memory)
{
    auto* block = new (memory) Block;
    // The block's entries join the free chain in order: the first is taken first.
    for (int i = kBlockSize - 1; i >= 0; --i)
    {
        Entry& entry = block->entries[i];
        entry.pNext = m_pFree;
        entry.pPrev = nullptr;
        entry.pMsg.store(nullptr, std::memory_order_relaxed);
        m_pFree = &entry;
    }
    // Published at the head of the chain, where the host's look-ups learn of it.
    block->pNext = m_pBlocks.load(std::memory_order_relaxed);
    if (!block->pNext) m_pOldestBlock = block;
    m_pBlocks.store(block, std::memory_order_release);
}

bool CMsgInbox::KnownLocked(uintptr_t base) const
{
    // A stream's handles lie in the newest block, known without the set.
    return base != 0 && (base == reinterpret_cast<uintptr_t>(m_pKnownNewest) ||
                         (!m_knownBlocks.empty() && m_knownBlocks.count(base) != 0));
}

bool CMsgInbox::LearnBlocksLocked(uintptr_t base)
{
    // The chain changes at its head only (Append), or as a whole under both locks, when the
    // known blocks are forgotten with it: the new blocks are those before the newest known one.
    Block* const newest = m_pBlocks.load(std::memory_order_acquire);
    Block* const known = m_pKnownNewest;
    if (newest == known) return false;
    try
    {
        if (known) m_knownBlocks.insert(reinterpret_cast<uintptr_t>(known));
        for (Block* block = newest->pNext; block != known; block = block->pNext)
            m_knownBlocks.insert(reinterpret_cast<uintptr_t>(block));
    }
    catch (const std::bad_alloc&)
    {
        // Known as they were; the new blocks are looked through instead, this time.
        for (Block* block = newest->pNext; block != known; block = block->pNext)
            m_knownBlocks.erase(reinterpret_cast<uintptr_t>(block));
        if (known) m_knownBlocks.erase(reinterpret_cast<uintptr_t>(known));
        for (Block* block = newest; block != known; block = block->pNext)
            if (reinterpret_cast<uintptr_t>(block) == base) return true;
        return false;
    }
    m_pKnownNewest = newest;
    return KnownLocked(base);
}

CMsgInbox::Message* CMsgInbox::FindHostLocked(Handle handle, Entry** found)
{
    // Only an address inside a live block, at the start of one of its entries, is an entry.
    const uintptr_t base = handle & ~static_cast<uintptr_t>(kBlockAlign - 1);
    if (!KnownLocked(base) && !LearnBlocksLocked(base)) return nullptr;
    auto* block = reinterpret_cast<Block*>(base);
    const uintptr_t first = reinterpret_cast<uintptr_t>(&block->entries[0]);
    if (handle < first) return nullptr;
    const uintptr_t offset = handle - first;
    if (offset % sizeof(Entry) != 0 || offset / sizeof(Entry) >= kBlockSize) return nullptr;
    Entry* entry = &block->entries[offset / sizeof(Entry)];
    // Free and removed entries hold no message. One in use keeps its message while the host's
    // lock is held: only a removal, under that lock, takes it away.
    Message* msg = entry->pMsg.load(std::memory_order_acquire);
    if (reinterpret_cast<uintptr_t>(msg) & kRemoved) return nullptr;
    if (found) *found = entry;
    return msg;
}

int32_t CMsgInbox::ItemCount(Handle handle)
{
    std::lock_guard<platform::ShortLock> guard(m_hostLock);
    const Message* msg = FindHostLocked(handle, nullptr);
    return msg ? static_cast<int32_t>(msg->nItems) : 0;
}

const char* CMsgInbox::Item(Handle handle, int32_t index)
{
    std::lock_guard<platform::ShortLock> guard(m_hostLock);
    Message* msg = FindHostLocked(handle, nullptr);
    if (!msg || index < 0 || static_cast<uint32_t>(index) >= msg->nItems) return nullptr;
    const uint32_t offset = msg->Offsets()[index];
    return offset == Message::kNoBytes ? nullptr : msg->Bytes() + offset;
}

void CMsgInbox::Remove(Handle handle)
{
    Message* unlinked = nullptr;
    Block* released = nullptr;
    {
        std::lock_guard<platform::ShortLock> host(m_hostLock);
        Entry* entry = nullptr;
        Message* msg = FindHostLocked(handle, &entry);
        if (!msg) return;
        // No look-up finds it from now on; it is unlinked under the list lock later.
        entry->pMsg.store(reinterpret_cast<Message*>(reinterpret_cast<uintptr_t>(msg) | kRemoved),
                          std::memory_order_relaxed);
        // Pushes happen under the host's lock only; the list lock's side takes the whole chain.
        Entry* head = m_pRemoved.load(std::memory_order_relaxed);
        do
            msg->pNextRemoved = head;
        while (!m_pRemoved.compare_exchange_weak(head, entry, std::memory_order_release,
                                                 std::memory_order_relaxed));
        // Removals are counted under this lock; the appends read may lack the newest ones, so
        // that the inbox may seem empty when it is not (the list lock then tells), never the
        // other way round.
        if (m_nAppended.load(std::memory_order_acquire) - ++m_nRemoved > 0) return;
        std::lock_guard<platform::ShortLock> guard(m_lock);
        unlinked = UnlinkRemovedLocked();
        released = ReleaseBlocksLocked();
    }
    FreeChain(unlinked);
    FreeBlocks(released);
}

void CMsgInbox::RemoveAll()
{
    for (;;)
    {
        Message* msg = nullptr;
        Message* unlinked = nullptr;
        Block* released = nullptr;
        bool last = false;
        {
            std::lock_guard<platform::ShortLock> host(m_hostLock);
            std::lock_guard<platform::ShortLock> guard(m_lock);
            unlinked = UnlinkRemovedLocked();
            if (m_pFirst)
            {
                msg = UnlinkLocked(m_pFirst);
                ++m_nRemoved;
            }
            released = ReleaseBlocksLocked();
            last = !m_pFirst;
        }
        FreeChain(unlinked);
        FreeMessage(msg);
        FreeBlocks(released);
        if (last) return;
    }
}

void CMsgInbox::RetireAll()
{
    Message* unlinked = nullptr;
    Block* released = nullptr;
    {
        std::lock_guard<platform::ShortLock> host(m_hostLock);
        std::lock_guard<platform::ShortLock> guard(m_lock);
        unlinked = UnlinkRemovedLocked();
        if (m_nCount != 0)
            RetireLocked();
        else
            released = ReleaseBlocksLocked();
    }
    FreeChain(unlinked);
    FreeBlocks(released);
}

void CMsgInbox::RetireLocked()
{
    // The blocks go to the retired chain as they are, their entries with them: every entry in
    // use holds its message, a free one none (the removed ones were unlinked before). Forgotten
    // by the host's look-ups (the set of them goes along, to be freed with the rest), no handle
    // is found any more.
    m_pOldestBlock->pNext = m_retired.m_pBlocks;
    m_retired.m_pBlocks = m_pBlocks.load(std::memory_order_relaxed);
    m_retired.m_nCount += m_nCount;
    if (m_retired.m_index.empty())
        m_retired.m_index.swap(m_knownBlocks);
    else
        m_knownBlocks.clear();
    m_pKnownNewest = nullptr;
    m_pBlocks.store(nullptr, std::memory_order_relaxed);
    m_pOldestBlock = nullptr;
    m_pFree = m_pFirst = m_pLast = nullptr;
    m_nRemoved = m_nAppended.load(std::memory_order_relaxed);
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
            FreeMessage(entry.pMsg.load(std::memory_order_relaxed));
        blocks->~Block();
        ::operator delete (blocks, std::align_val_t{kBlockAlign});
        blocks = next;
    }
}

CMsgInbox::Message* CMsgInbox::UnlinkLocked(Entry* entry)
{
    Message* msg = entry->pMsg.load(std::memory_order_relaxed);
    if (entry->pPrev)
        entry->pPrev->pNext = entry->pNext;
    else
        m_pFirst = entry->pNext;
    if (entry->pNext)
        entry->pNext->pPrev = entry->pPrev;
    else
        m_pLast = entry->pPrev;
    entry->pMsg.store(nullptr, std::memory_order_relaxed);
    entry->pNext = m_pFree;
    entry->pPrev = nullptr;
    m_pFree = entry;
    --m_nCount;
    return msg;
}

CMsgInbox::Message* CMsgInbox::UnlinkRemovedLocked()
{
    const auto messageOf = [](const Entry* entry)
    {
        return reinterpret_cast<Message*>(
            reinterpret_cast<uintptr_t>(entry->pMsg.load(std::memory_order_relaxed)) & ~kRemoved);
    };
    // Newest first as pushed: turned round, so that the newest is unlinked last and ends at the
    // front of the free chain.
    Entry* newest = m_pRemoved.exchange(nullptr, std::memory_order_acquire);
    Entry* oldest = nullptr;
    while (newest)
    {
        Message* msg = messageOf(newest);
        Entry* next = msg->pNextRemoved;
        msg->pNextRemoved = oldest;
        oldest = newest;
        newest = next;
    }
    Message* unused = nullptr;
    while (oldest)
    {
        Message* msg = messageOf(oldest);
        Entry* next = msg->pNextRemoved;
        UnlinkLocked(oldest);
        if (Message* left = RecycleLocked(msg))
        {
            left->pNextSpare = unused;
            unused = left;
        }
        oldest = next;
    }
    return unused;
}

void CMsgInbox::FreeChain(Message* chain)
{
    while (chain)
    {
        Message* next = chain->pNextSpare;
        FreeMessage(chain);
        chain = next;
    }
}

CMsgInbox::Block* CMsgInbox::ReleaseBlocksLocked()
{
    if (m_nCount != 0) return nullptr;
    Block* blocks = m_pBlocks.load(std::memory_order_relaxed);
    m_pBlocks.store(nullptr, std::memory_order_relaxed);
    m_knownBlocks.clear();
    m_pKnownNewest = nullptr;
    m_pFree = nullptr;
    m_pFirst = m_pLast = nullptr;
    m_pOldestBlock = nullptr;
    return blocks;
}

int32_t CMsgInbox::Count() const
{
    std::lock_guard<platform::ShortLock> host(m_hostLock);
    std::lock_guard<platform::ShortLock> guard(m_lock);
    return static_cast<int32_t>(m_nAppended.load(std::memory_order_relaxed) - m_nRemoved);
}

int32_t CMsgInbox::BlockCount() const
{
    std::lock_guard<platform::ShortLock> guard(m_lock);
    int32_t count = 0;
    for (const Block* block = m_pBlocks.load(std::memory_order_relaxed); block; block = block->pNext)
        ++count;
    return count;
}
