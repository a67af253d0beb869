#pragma once
// The body of a message: its data items, each an 8-character hexadecimal length L and L raw
// bytes, and the list that holds them.

#include <cstdint>
#include <memory>

#include "protocol/BMHead.h"
#include "protocol/QuroList.h"

class CBMData
{
public:
    static constexpr int kLengthWidth = 8; // characters of an item's length on the wire

    CBMData() = default;
    virtual ~CBMData() = default;
    CBMData(const CBMData&) = delete;
    CBMData& operator=(const CBMData&) = delete;

    // Writes the item at buffer (length characters, then the bytes, no NUL) and returns
    // 8 + nLength, or -1 when that is more than space.
    int CopyTo(char* buffer, int space) const;

    // Decodes one item from the front of the remaining bytes into this item and returns the
    // bytes it took (8 + L), or -1 when the item does not lie wholly inside them. A decoded
    // item holds L + 1 bytes, the last a NUL, so that a text item reads as a C string.
    int CopyFrom(const char* bytes, int remaining);

    int32_t nLength = 0;           // data bytes
    std::unique_ptr<char[]> pData; // none when nLength is 0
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
