#pragma once
// The inbox: the body of every received notification, in arrival order, until the host
// removes it. The host names an entry by its handle, the entry's address, which is only ever
// compared, never followed. Entries come in blocks of 10 with a chain of free entries; the
// blocks are released whenever the inbox becomes empty. Each list operation holds the lock;
// the host reads item bytes without it.

#include <cstdint>
#include <mutex>

class CBMBody;

class CMsgInbox
{
public:
    using Handle = uintptr_t;
    static constexpr int kBlockSize = 10;

    CMsgInbox() = default;
    ~CMsgInbox();
    CMsgInbox(const CMsgInbox&) = delete;
    CMsgInbox& operator=(const CMsgInbox&) = delete;

    // Takes body over and links it at the end; its handle, or 0 when no entry could be had
    // (the body is then deleted).
    Handle Append(CBMBody* body);
    // Items of the entry's body; 0 when the handle is not found.
    int32_t ItemCount(Handle handle);
    // The zero-terminated bytes of item index; null when not found or out of range.
    const char* Item(Handle handle, int32_t index);
    // Deletes the entry's body and frees the entry; nothing when the handle is not found.
    void Remove(Handle handle);
    // Removes every entry from the front, deleting the bodies.
    void RemoveAll();
    int32_t Count() const;
    // Entry blocks currently allocated (for the tests).
    int32_t BlockCount() const;

private:
    struct Entry
    {
        Entry* pNext;
        Entry* pPrev;
        CBMBody* pBody;
    };
    struct Block
    {
        Block* pNext;
        Entry entries[kBlockSize];
    };

    Entry* FindLocked(Handle handle) const;
    // Unlinks entry, puts it on the free chain and releases the blocks when none is left;
    // returns the body it held.
    CBMBody* UnlinkLocked(Entry* entry);
    void ReleaseBlocksLocked();

    mutable std::mutex m_lock;
    Entry* m_pFirst = nullptr;
    Entry* m_pLast = nullptr;
    int32_t m_nCount = 0;
    Entry* m_pFree = nullptr;
    Block* m_pBlocks = nullptr;
};
