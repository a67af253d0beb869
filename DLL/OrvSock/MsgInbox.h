#pragma once
// The inbox: the body of every received notification, in arrival order, until the host
// removes it. The host names an entry by its handle, the entry's address, which is only ever
// compared, never followed. Entries come in blocks of 10 with a chain of free entries; the
// blocks are released whenever the inbox becomes empty.
//
// Two locks: the list lock, taken by every change of the list (Append on the receiving thread,
// RemoveAll, RetireAll), and the host's lock, taken by the host's calls (ItemCount, Item,
// Remove) and by whatever frees what they read. Messages and blocks leave the inbox only under
// the host's lock (and are freed after it, out of every look-up's reach), so ItemCount and Item
// read a published entry and its message under it alone: the receiving thread links a free
// entry without a message, fills the message after the list lock and only then publishes it
// (the entry's message pointer, an atomic), and touches no entry in use.
//
// A removal does not take the list lock: under the host's lock it marks the entry's message
// removed (no look-up finds it from then on) and pushes the entry on a chain of removed entries,
// linked through their messages (so that an entry stays three pointers). The next append that
// starts what one receive brought unlinks them, oldest first, so that the newest removed entry
// is the front of the free chain and the first one that append takes, and keeps their
// allocations for the messages that follow. The appends of the same receive count as made at its
// start: removals made meanwhile wait for the next receive (or for the free entries to run out),
// so that appends in a row fetch nothing the host's thread changed. The removal that takes the
// last live entry away unlinks them itself and releases the blocks.
//
// A handle is found in constant time: blocks are aligned to their own (power-of-two) size, so
// the block that would hold a handle is the handle with its low bits cleared. The host's lock
// keeps the set of the blocks the host's calls know; Append only puts a new block at the head
// of the chain (published), and a look-up that does not know a handle's block learns the blocks
// added since the last time from there. A kept message is one allocation (its item offsets and
// bytes), so it costs little more than its payload.
//
// The allocations of removed messages come back to Append (up to 1024 small ones, taken over
// all at once), so that neither thread calls the allocator in a steady stream.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_set>

#include "platform/ShortLock.h"

class CBMBody;

class CMsgInbox
{
    struct Block;

public:
    using Handle = uintptr_t;
    static constexpr int kBlockSize = 10;

    // Messages that RetireAll took out of the inbox, with the blocks of their entries; freed when
    // the object goes. Passed on whole, so that a large number of them can be freed elsewhere.
    class Retired
    {
    public:
        Retired() = default;
        ~Retired();
        Retired(Retired&& other) noexcept;
        Retired& operator=(Retired&& other) noexcept;
        Retired(const Retired&) = delete;
        Retired& operator=(const Retired&) = delete;
        // How many messages it holds.
        int64_t Count() const { return m_nCount; }

    private:
        friend class CMsgInbox;
        void Free();
        Block* m_pBlocks = nullptr; // each block's entries that hold a message own it
        int64_t m_nCount = 0;
        std::unordered_set<uintptr_t> m_index; // a retired block index, freed with the rest
    };

    CMsgInbox() = default;
    ~CMsgInbox();
    CMsgInbox(const CMsgInbox&) = delete;
    CMsgInbox& operator=(const CMsgInbox&) = delete;

    // Append is called by one thread at a time (the receiving thread); every other call by any.
    // Takes body over and links its items at the end; the handle, or 0 when no memory could be
    // had. The body itself is deleted either way.
    Handle Append(CBMBody* body);
    // Links a copy of body's items at the end and leaves body as it is: the reader keeps its
    // body object for the next message. The handle, or 0 when no memory could be had.
    // startsReceive: the first message of what one receive brought (the entries removed since
    // the last such append are reused first); false for the ones that follow it.
    Handle Append(const CBMBody& body, bool startsReceive = true);
    // Items of the entry's message; 0 when the handle is not found.
    int32_t ItemCount(Handle handle);
    // The zero-terminated bytes of item index; null when not found, out of range, or when the
    // item arrived without bytes (length 0).
    const char* Item(Handle handle, int32_t index);
    // Takes the entry's message away (its allocation is freed or kept for a later message) and
    // frees the entry; nothing when the handle is not found.
    void Remove(Handle handle);
    // Removes every entry from the front.
    void RemoveAll();
    // Removes every entry as RemoveAll does, but keeps the messages' bytes until the inbox is
    // destroyed or TakeRetired hands them on: the thread that ends a session must not free an
    // item that the host's thread may be reading at that moment through a pointer it was given.
    // It takes the same time whatever the number of entries: the blocks go aside whole.
    void RetireAll();
    // The messages retired so far, which the inbox then no longer holds.
    Retired TakeRetired();
    int32_t Count() const;
    // Entry blocks currently allocated (for the tests).
    int32_t BlockCount() const;

private:
    // A kept message: the item count, one offset per item into the bytes that follow the
    // offsets (kNoBytes for an item without bytes), then each item's bytes and a zero.
    struct Message;
    struct Entry
    {
        Entry* pNext; // the list's links and the free chain's: under the list lock
        Entry* pPrev;
        // Null in a free entry. Set last by Append (release), so that a look-up that reads it
        // (acquire) under the host's lock alone reads a filled message; marked (kRemoved) by a
        // removal until the entry is unlinked.
        std::atomic<Message*> pMsg;
    };
    static constexpr uintptr_t kRemoved = 1; // a message pointer's low bit: the entry is removed
    struct Block
    {
        // The entries of a block in use hold a message, the free ones none.
        Block* pNext;
        Entry entries[kBlockSize];
    };
    static constexpr size_t kBlockAlign = []
    {
        size_t align = 1;
        while (align < sizeof(Block))
            align *= 2;
        return align;
    }();

    // The bytes of body's items packed; 0 when they cannot be.
    static size_t PackedSize(const CBMBody& body);
    // Copies body's items (size bytes packed) into spare when it is large enough, else into a
    // new allocation; null when there is no memory.
    static Message* Pack(const CBMBody& body, size_t size, Message* spare);
    static void FreeMessage(Message* msg);
    // Keeps a removed message's allocation for a later Append; null when kept, else msg, for
    // the caller to free after the lock.
    Message* RecycleLocked(Message* msg);
    // The message of the entry that handle names (and the entry), or null; the host's lock held.
    Message* FindHostLocked(Handle handle, Entry** entry);
    // Whether base is a block that the host's calls know.
    bool KnownLocked(uintptr_t base) const;
    // Learns the blocks that Append put at the head of the chain since the last time, the host's
    // lock held; whether base is one of them.
    bool LearnBlocksLocked(uintptr_t base);
    // Unlinks entry and puts it at the front of the free chain (the list lock held); returns the
    // message it held.
    Message* UnlinkLocked(Entry* entry);
    // Unlinks the removed entries, oldest first, and keeps their messages' allocations; the list
    // lock held. Returns those not kept, chained through pNextSpare, for the caller to free after
    // the lock.
    Message* UnlinkRemovedLocked();
    // Frees a chain of messages made by UnlinkRemovedLocked.
    static void FreeChain(Message* chain);
    // Makes memory (aligned, sizeof(Block)) a block of free entries.
    void AddBlockLocked(void* memory);
    // Takes every block out of the inbox when it is empty, for the caller to free (FreeBlocks)
    // after the locks (both held): no look-up finds them any more.
    Block* ReleaseBlocksLocked();
    // RetireAll's work on an inbox that holds messages, both locks held.
    void RetireLocked();
    // Frees the messages of blocks and then the blocks.
    static void FreeBlocks(Block* blocks);

    // Kept allocations of removed messages: as many as the notifications of one 64 KiB receive
    // need (which reach the host together), at most kSpareBytes, none above kSpareMax (and as
    // many again that Append took over).
    static constexpr int32_t kSpares = 1024;
    static constexpr size_t kSpareMax = 4 * 1024;
    static constexpr size_t kSpareBytes = 128 * 1024;

    // The list, under m_lock; the receiving thread's side. What each append touches comes
    // first, so that it shares a cache line with the lock's word behind it.
    alignas(64) Entry* m_pFirst = nullptr;
    Entry* m_pLast = nullptr;
    Entry* m_pFree = nullptr;
    // Newest first. Changed under the list lock; a new block is published at the head, which the
    // host's look-ups read without that lock (blocks leave the chain only under both locks).
    std::atomic<Block*> m_pBlocks{nullptr};
    Message* m_pSpares = nullptr; // a chain through Message::pNextSpare
    int32_t m_nCount = 0;         // linked entries, removed ones not yet unlinked among them
    int32_t m_nSpares = 0;
    size_t m_nSpareBytes = 0;
    mutable platform::ShortLock m_lock;
    Block* m_pOldestBlock = nullptr; // the last of the chain m_pBlocks
    // The spares that Append took over, its own (Append is called by one thread at a time).
    Message* m_pAppendSpares = nullptr;
    Retired m_retired; // freed by the destructor

    // The removed entries, pushed under the host's lock and taken all at once under the list
    // lock: the one line that both threads change per notification.
    alignas(64) std::atomic<Entry*> m_pRemoved{nullptr};
    // Entries ever appended, under the list lock, read by removals: a line of its own, which
    // an append writes without waiting for it.
    alignas(64) std::atomic<int64_t> m_nAppended{0};

    // The host's side, under m_hostLock, on lines of its own: the receiving thread does not
    // touch them while it appends. The known blocks are the newest known one and the set of the
    // others, those of the chain from m_pKnownNewest to its end.
    alignas(64) mutable platform::ShortLock m_hostLock;
    Block* m_pKnownNewest = nullptr;
    int64_t m_nRemoved = 0; // entries ever removed (also unlinked unremoved, or retired)
    std::unordered_set<uintptr_t> m_knownBlocks;
};
