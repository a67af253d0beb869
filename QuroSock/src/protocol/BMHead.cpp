#include "protocol/BMHead.h"

#include "log/LogEntry.h"
#include "protocol/HexField.h"

namespace
{
// Signed fields are sign-extended before only their low-order digits are written.
uint64_t Widen(int32_t value)
{
    return static_cast<uint64_t>(static_cast<int64_t>(value));
}
} // namespace

char* CBMHead::Encode(char* buffer) const
{
    char* at = buffer;
    at = HexWrite(at, Widen(nType), 2);
    at = HexWrite(at, nCommand, 8);
    at = HexWrite(at, nUserId, 10);
    at = HexWrite(at, Widen(nUserCode), 6);
    at = HexWrite(at, nParam, 16);
    at = HexWrite(at, Widen(nBodyLength), 8);
    at = HexWrite(at, Widen(nItemCount), 2);
    return at;
}

int CBMHead::CopyFrom(const char* text)
{
    if (!text) return 0;
    nType = static_cast<int32_t>(HexReadWhole32(text + 0, 2));
    nCommand = HexReadWhole32(text + 2, 8);
    nUserId = HexReadWhole64(text + 10, 10);
    nUserCode = static_cast<int32_t>(HexReadWhole32(text + 20, 6));
    nParam = HexReadWhole64(text + 26, 16);
    nBodyLength = static_cast<int32_t>(HexReadWhole32(text + 42, 8));
    nItemCount = static_cast<int32_t>(HexReadWhole32(text + 50, 2));

    if (nCommand == 0)
    {
        QLOG_RAW("CBMHead::CopyFrom", "CMD MSG IS 0");
        return 0;
    }
    if (nItemCount == 0 && nBodyLength != 0)
    {
        QLOG_RAW("CBMHead::CopyFrom", "CMD MSG CNT=0, LEN != 0");
        return 0;
    }
    return 1;
}
