#pragma once
// The body of a message: its data items, each an 8-character hexadecimal length L and L raw
// bytes, and the list that holds them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "protocol/BMHead.h"
#include "protocol/QuroList.h"

class CBMData;
using CBMDataList = CQuroList<CBMData*>;

// Frees an item's bytes unless they are the ones that lie in the item's own allocation (a
// decoded item's). Made from the default deleter, so that bytes of their own can be given to
// any item by assigning a std::unique_ptr<char[]>, or with reset.
struct ItemBytesDeleter
{
    ItemBytesDeleter() = default;
    ItemBytesDeleter(std::default_delete<char[]>) {}
    void operator()(char* bytes) const
    {
        if (bytes != pInline) delete[] bytes;
    }
    const char* pInline = nullptr;
};

class CBMData
{
public:
    static constexpr int kLengthWidth = 8; // characters of an item's length on the wire

    CBMData() = default;
    virtual ~CBMData() = default;
    CBMData(const CBMData&) = delete;
    CBMData& operator=(const CBMData&) = delete;

    // An item made with new owns its allocation; the items of a decoded body share one
    // allocation with their bytes and list nodes (CBMBody::CopyFrom). delete handles both: it
    // destroys the item and frees its own allocation, or the shared one with the last of them.
    static void operator delete(CBMData* item, std::destroying_delete_t) noexcept;
    // The allocation that pairs with it (the compiler checks that new and delete match), and
    // the release a new-expression would use if a constructor threw.
    static void* operator new(size_t size);
    static void* operator new(size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* block) noexcept;

    // Writes the item at buffer (length characters, then the bytes, no NUL) and returns
    // 8 + nLength, or -1 when that is more than space.
    int CopyTo(char* buffer, int space) const;

    // Decodes one item from the front of the remaining bytes into this item and returns the
    // bytes it took (8 + L), or -1 when the item does not lie wholly inside them. A decoded
    // item holds L + 1 bytes, the last a NUL, so that a text item reads as a C string.
    int CopyFrom(const char* bytes, int remaining);

    int32_t nLength = 0;                             // data bytes
    std::unique_ptr<char[], ItemBytesDeleter> pData; // none when nLength is 0

    // The node that links a decoded item into its body without an allocation of its own.
    CBMDataList::Node m_listNode{};

private:
    friend class CBMBody;
    struct Shared; // the allocation that the items of one decoded body share

    // The room one decoded item of length data bytes takes in a shared allocation.
    static size_t SlotSize(uint32_t length);
    // Builds, at slot, the item whose length characters are at bytes; its bytes follow it.
    static CBMData* DecodeAt(void* slot, Shared* shared, const char* bytes, uint32_t length);

    Shared* m_pShared = nullptr;
};

class CBMBody : public CQuroList<CBMData*>
{
public:
    CBMBody() = default;
    ~CBMBody() override;

    void DeleteAll() override;

    // Decodes the n body bytes of a received message, announced by head, into new items
    // appended to this body. Returns 1, or 0 when the bytes do not match the head or an item
    // does not fit; the items decoded before a failing one stay in the body. The items, their
    // bytes, their list nodes and the index come in one allocation.
    int CopyFrom(const CBMHead* head, const char* bytes, int n);
    // Whether the last CopyFrom found no memory for the items (and so decoded none of them),
    // as against bytes that held none that fit.
    bool NoMemory() const { return m_bNoMemory; }

    // Encoded size of all items, the sum of 8 + nLength. A builder that appends items with
    // AddTail adds their size itself.
    int32_t m_nSize = 0;

private:
    bool m_bNoMemory = false;

    // The body keeps its last decoded allocation, up to this size, for the next message.
    static constexpr size_t kKeptShared = 64 * 1024;

    // An allocation of at least size bytes that only this body holds: the kept one, or a new
    // one (null without memory).
    CBMData::Shared* TakeShared(size_t size);
    void ReleaseShared();

    CBMData::Shared* m_pShared = nullptr;
};
