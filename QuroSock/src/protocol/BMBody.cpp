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
// The item's length when it lies wholly inside the remaining bytes, else logs and gives -1. L is
// compared against what is left behind its length characters, so a huge L cannot wrap around a
// 32-bit 8 + L.
int64_t FittingLength(const char* bytes, int remaining)
{
    uint32_t length = 0;
    if (bytes && remaining >= CBMData::kLengthWidth)
    {
        length = HexReadWhole32(bytes, CBMData::kLengthWidth);
        if (length <= static_cast<uint32_t>(remaining - CBMData::kLengthWidth)) return length;
    }
    QLOG(LOG_ERROR, "CBMData::CopyFrom", "MSG_BODY SIZE Faile[%ld, %ld]", static_cast<long>(remaining),
         static_cast<long>(static_cast<int32_t>(length)));
    return -1;
}
} // namespace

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
    // Unsized: a decoded item's allocation is larger than the object.
    ::operator delete(block);
}

CBMData* CBMData::Decode(const char* bytes, int remaining, int* used)
{
    const int64_t length = FittingLength(bytes, remaining);
    if (length < 0) return nullptr;
    // One allocation: the object, then its bytes and a NUL (none for an empty item).
    const size_t extra = length > 0 ? static_cast<size_t>(length) + 1 : 0;
    void* block = ::operator new(sizeof(CBMData) + extra, std::nothrow);
    if (!block)
    {
        QLOG(LOG_ERROR, "CBMData::CopyFrom", "Memory Alloc Fail!!!");
        return nullptr;
    }
    auto* item = ::new (block) CBMData;
    if (length > 0)
    {
        char* data = item->InlineBytes();
        std::memcpy(data, bytes + kLengthWidth, static_cast<size_t>(length));
        data[length] = '\0';
        item->pData.get_deleter().pInline = data;
        item->pData.reset(data);
    }
    item->nLength = static_cast<int32_t>(length);
    *used = kLengthWidth + item->nLength;
    return item;
}

int CBMData::CopyFrom(const char* bytes, int remaining)
{
    pData.reset();
    nLength = 0;

    const int64_t fitting = FittingLength(bytes, remaining);
    if (fitting < 0) return -1;
    const uint32_t length = static_cast<uint32_t>(fitting);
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

    const char* at = bytes;
    int remaining = n;
    for (int32_t i = 0; i < head->nItemCount; ++i)
    {
        // Each item comes in one allocation with its bytes and its node.
        int used = 0;
        CBMData* item = CBMData::Decode(at, remaining, &used);
        if (!item) return 0;
        AddTailEmbedded(item, &item->m_listNode);
        m_nSize += used;
        at += used;
        remaining -= used;
    }
    BuildIndex();
    return 1;
}
