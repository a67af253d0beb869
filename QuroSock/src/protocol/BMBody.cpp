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

int CBMData::CopyFrom(const char* bytes, int remaining)
{
    pData.reset();
    nLength = 0;

    // The item must lie wholly inside the remaining bytes. L is compared against what is left
    // behind its length characters, so a huge L cannot wrap around a 32-bit 8 + L.
    uint32_t length = 0;
    bool fits = false;
    if (bytes && remaining >= kLengthWidth)
    {
        length = HexRead32(bytes, kLengthWidth);
        fits = length <= static_cast<uint32_t>(remaining - kLengthWidth);
    }
    if (!fits)
    {
        QLOG(LOG_ERROR, "CBMData::CopyFrom", "MSG_BODY SIZE Faile[%ld, %ld]", static_cast<long>(remaining),
             static_cast<long>(static_cast<int32_t>(length)));
        return -1;
    }
    if (length > 0)
    {
        std::unique_ptr<char[]> data(new (std::nothrow) char[length + 1]());
        if (!data)
        {
            QLOG(LOG_ERROR, "CBMData::CopyFrom", "Memory Alloc Fail!!!");
            return -1;
        }
        std::memcpy(data.get(), bytes + kLengthWidth, length);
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
        std::unique_ptr<CBMData> item(new (std::nothrow) CBMData);
        if (!item)
        {
            QLOG(LOG_ERROR, "CBMBody::CopyFrom", "Memory Alloc Fail!!!");
            return 0;
        }
        const int used = item->CopyFrom(at, remaining);
        if (used < 0) return 0;
        if (!AddTail(item.get()))
        {
            QLOG(LOG_ERROR, "CBMBody::CopyFrom", "Memory Alloc Fail!!!");
            return 0;
        }
        item.release(); // the body owns it now
        m_nSize += used;
        at += used;
        remaining -= used;
    }
    BuildIndex();
    return 1;
}
