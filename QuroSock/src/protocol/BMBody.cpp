#include "protocol/BMBody.h"

#include <cstring>
#include <new>

#include "log/LogEntry.h"
#include "protocol/HexField.h"

int CBMData::CopyTo(char* buffer, int space) const
{
    const int64_t need = kLengthWidth + static_cast<int64_t>(nLength);
    // A negative length or missing bytes cannot be written either.
    if (!buffer || nLength < 0 || (nLength > 0 && !pData) || need > space)
    {
        QLOG(LOG_ERROR, "CBMData::CopyTo", "MSG_BODY SIZE Faile[%ld, %ld]", static_cast<long>(space),
             static_cast<long>(nLength));
        return -1;
    }
    // The digits go through a local buffer so that nothing is written behind the item.
    char digits[kLengthWidth + 1];
    HexWrite(digits, static_cast<uint32_t>(nLength), kLengthWidth);
    std::memcpy(buffer, digits, kLengthWidth);
    if (nLength > 0) std::memcpy(buffer + kLengthWidth, pData.get(), static_cast<size_t>(nLength));
    return static_cast<int>(need);
}

namespace
{
// The item length whose 8 characters are at bytes: eight digits at once, or by the character
// rules when any is not a digit.
uint32_t ReadLength(const char* bytes)
{
    uint32_t length;
    return HexEightDigits(bytes, &length) ? length : HexReadWhole32(bytes, CBMData::kLengthWidth);
}

// The length characters at bytes when an item of that length lies wholly inside the remaining
// bytes, else -1, with what was read (if anything) in *read. L is compared against what is left
// behind its length characters, so a huge L cannot wrap around a 32-bit 8 + L.
int64_t FittingLength(const char* bytes, int remaining, uint32_t* read)
{
    *read = 0;
    if (!bytes || remaining < CBMData::kLengthWidth) return -1;
    *read = ReadLength(bytes);
    return *read <= static_cast<uint32_t>(remaining - CBMData::kLengthWidth) ? static_cast<int64_t>(*read)
                                                                             : -1;
}

void LogDoesNotFit(int remaining, uint32_t length)
{
    QLOG(LOG_ERROR, "CBMData::CopyFrom", "MSG_BODY SIZE Faile[%ld, %ld]", static_cast<long>(remaining),
         static_cast<long>(static_cast<int32_t>(length)));
}

constexpr size_t RoundUp(size_t n, size_t to)
{
    return (n + to - 1) / to * to;
}
} // namespace

// Heads the allocation of a decoded body: how many hold it (its live items, and the body that
// keeps it for its next message), then the index's room, then each item with its bytes behind
// it. A body and its items belong to one thread at a time, as a message does.
struct CBMData::Shared
{
    static constexpr size_t kHead = RoundUp(2 * sizeof(uint32_t), alignof(CBMData));

    int32_t nHolders;
    uint32_t nSize; // of the whole allocation

    static void Release(Shared* shared)
    {
        if (shared && --shared->nHolders == 0) ::operator delete(shared);
    }
};

void* CBMData::operator new(size_t size)
{
    return ::operator new(size);
}

void* CBMData::operator new(size_t size, const std::nothrow_t&) noexcept
{
    return ::operator new(size, std::nothrow);
}

void CBMData::operator delete(void* block) noexcept
{
    ::operator delete(block);
}

void CBMData::operator delete(CBMData* item, std::destroying_delete_t) noexcept
{
    Shared* shared = item->m_pShared;
    item->~CBMData();
    if (shared)
        Shared::Release(shared);
    else
        ::operator delete(item);
}

inline size_t CBMData::SlotSize(uint32_t length)
{
    // The bytes and a NUL (none for an empty item), rounded so that the next item is aligned.
    return RoundUp(sizeof(CBMData) + (length > 0 ? length + 1 : 0), alignof(CBMData));
}

inline CBMData* CBMData::DecodeAt(void* slot, Shared* shared, const char* bytes, uint32_t length)
{
    auto* item = ::new (slot) CBMData;
    item->m_pShared = shared;
    if (length > 0)
    {
        char* data = reinterpret_cast<char*>(item + 1);
        std::memcpy(data, bytes + kLengthWidth, length);
        data[length] = '\0';
        item->pData.get_deleter().pInline = data;
        item->pData.reset(data);
    }
    item->nLength = static_cast<int32_t>(length);
    return item;
}

int CBMData::CopyFrom(const char* bytes, int remaining)
{
    pData.reset();
    nLength = 0;

    uint32_t length = 0;
    if (FittingLength(bytes, remaining, &length) < 0)
    {
        LogDoesNotFit(remaining, length);
        return -1;
    }
    if (length > 0)
    {
        std::unique_ptr<char[]> data(new (std::nothrow) char[length + 1]);
        if (!data)
        {
            QLOG(LOG_ERROR, "CBMData::CopyFrom", "Memory Alloc Fail!!!");
            return -1;
        }
        std::memcpy(data.get(), bytes + kLengthWidth, length);
        data[length] = '\0';
        pData = std::move(data);
    }
    nLength = static_cast<int32_t>(length);
    return kLengthWidth + nLength;
}

int CBMBody::CopyFrom(const CBMHead* head, const char* bytes, int n)
{
    m_bNoMemory = false;
    if (!head) return 0;
    if (head->nBodyLength != n)
    {
        QLOG(LOG_ERROR, "CBMBody::CopyFrom", "    MSG_BODY SIZE Faile[%ld, %ld]",
             static_cast<long>(head->nBodyLength), static_cast<long>(n));
        return 0;
    }
    if (head->nItemCount <= 0) return 1;
    if (head->nBodyLength <= 0)
    {
        QLOG(LOG_ERROR, "CBMBody::CopyFrom", "    MSG_BODY SIZE Faile[%ld]",
             static_cast<long>(head->nBodyLength));
        return 0;
    }

    // The lengths first: how many items fit, and the room they take.
    const char* at = bytes;
    int remaining = n;
    int32_t fitting = 0;
    uint32_t badLength = 0;
    size_t room = 0;
    for (; fitting < head->nItemCount; ++fitting)
    {
        uint32_t length = 0;
        if (FittingLength(at, remaining, &length) < 0)
        {
            badLength = length;
            break;
        }
        room += CBMData::SlotSize(length);
        at += CBMData::kLengthWidth + length;
        remaining -= CBMData::kLengthWidth + static_cast<int>(length);
    }

    // One allocation: the shared head, the index's room for every item of the body, the items.
    if (fitting > 0)
    {
        const size_t entries = static_cast<size_t>(GetCount()) + static_cast<size_t>(fitting);
        const size_t indexRoom = RoundUp(entries * sizeof(Node*), alignof(CBMData));
        CBMData::Shared* shared = TakeShared(CBMData::Shared::kHead + indexRoom + room);
        if (!shared)
        {
            QLOG(LOG_ERROR, "CBMData::CopyFrom", "Memory Alloc Fail!!!");
            m_bNoMemory = true;
            return 0;
        }
        shared->nHolders += fitting;
        char* const block = reinterpret_cast<char*>(shared);
        char* slot = block + CBMData::Shared::kHead + indexRoom;
        at = bytes;
        for (int32_t i = 0; i < fitting; ++i)
        {
            const uint32_t length = ReadLength(at);
            CBMData* item = CBMData::DecodeAt(slot, shared, at, length);
            AddTailEmbedded(item, &item->m_listNode);
            m_nSize += CBMData::kLengthWidth + item->nLength;
            slot += CBMData::SlotSize(length);
            at += CBMData::kLengthWidth + length;
        }
        if (fitting == head->nItemCount)
            BuildIndexIn(reinterpret_cast<Node**>(block + CBMData::Shared::kHead));
    }
    if (fitting < head->nItemCount)
    {
        LogDoesNotFit(remaining, badLength);
        return 0;
    }
    return 1;
}

CBMData::Shared* CBMBody::TakeShared(size_t size)
{
    // The kept allocation serves again once none of its items is left and it is large enough.
    if (m_pShared && m_pShared->nHolders == 1 && m_pShared->nSize >= size) return m_pShared;
    ReleaseShared();
    void* block = ::operator new(size, std::nothrow);
    if (!block) return nullptr;
    m_pShared = ::new (block) CBMData::Shared{1, static_cast<uint32_t>(size)};
    return m_pShared;
}

void CBMBody::ReleaseShared()
{
    CBMData::Shared::Release(m_pShared);
    m_pShared = nullptr;
}

CBMBody::~CBMBody()
{
    CBMBody::DeleteAll();
    ReleaseShared();
}

void CBMBody::DeleteAll()
{
    CQuroList<CBMData*>::DeleteAll();
    m_nSize = 0;
    // A large message's allocation is not kept for the connection's life.
    if (m_pShared && m_pShared->nSize > kKeptShared) ReleaseShared();
}
