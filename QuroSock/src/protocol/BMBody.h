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

    // Items are allocated through these, so that a decoded item can carry its bytes and its
    // list node in the same allocation as itself (Decode) and still be deleted with delete.
    static void* operator new(size_t size);
    static void* operator new(size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* block) noexcept;

    // Decodes the item at the front of the remaining bytes into a new item whose L + 1 bytes
    // (the last a NUL) lie in its own allocation; *used is 8 + L. Null when the item does not
    // lie wholly inside the remaining bytes or there is no memory, with the log line of CopyFrom.
    static CBMData* Decode(const char* bytes, int remaining, int* used);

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
    // Where a decoded item's bytes lie: behind the object, in its allocation.
    char* InlineBytes() { return reinterpret_cast<char*>(this + 1); }
};

class CBMBody : public CQuroList<CBMData*>
{
public:
    CBMBody() = default;
    ~CBMBody() override { CBMBody::DeleteAll(); }

    void DeleteAll() override
    {
        CQuroList<CBMData*>::DeleteAll();
        m_nSize = 0;
    }

    // Decodes the n body bytes of a received message, announced by head, into new items
    // appended to this body. Returns 1, or 0 when the bytes do not match the head or an item
    // does not fit; the items decoded before a failing one stay in the body.
    int CopyFrom(const CBMHead* head, const char* bytes, int n);

    // Encoded size of all items, the sum of 8 + nLength. A builder that appends items with
    // AddTail adds their size itself.
    int32_t m_nSize = 0;
};
