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

bool CBMHead::CopyDigits(const char* text)
{
    // Eight overlapping groups of eight cover the 52 characters; each field is cut from them.
    uint32_t g0, g2, g10, g18, g26, g34, g42, g44;
    if (!HexEightDigits(text + 0, &g0) || !HexEightDigits(text + 2, &g2) ||
        !HexEightDigits(text + 10, &g10) || !HexEightDigits(text + 18, &g18) ||
        !HexEightDigits(text + 26, &g26) || !HexEightDigits(text + 34, &g34) ||
        !HexEightDigits(text + 42, &g42) || !HexEightDigits(text + 44, &g44))
        return false;
    nType = static_cast<int32_t>(g0 >> 24);                    // characters 0-1
    nCommand = g2;                                             // 2-9
    nUserId = (static_cast<uint64_t>(g10) << 8) | (g18 >> 24); // 10-19
    nUserCode = static_cast<int32_t>(g18 & 0xFFFFFF);          // 20-25
    nParam = (static_cast<uint64_t>(g26) << 32) | g34;         // 26-41
    nBodyLength = static_cast<int32_t>(g42);                   // 42-49
    nItemCount = static_cast<int32_t>(g44 & 0xFF);             // 50-51
    return true;
}

int CBMHead::CopyFrom(const char* text)
{
    if (!text) return 0;
    // A head of digits only, as every well-formed one is, in one pass; any other character
    // sends it through the field-by-field rules.
    if (!CopyDigits(text)) ReadFields(text);
    return Validate();
}

void CBMHead::ReadFields(const char* text)
{
    nType = static_cast<int32_t>(HexReadWhole32(text + 0, 2));
    nCommand = HexReadWhole32(text + 2, 8);
    nUserId = HexReadWhole64(text + 10, 10);
    nUserCode = static_cast<int32_t>(HexReadWhole32(text + 20, 6));
    nParam = HexReadWhole64(text + 26, 16);
    nBodyLength = static_cast<int32_t>(HexReadWhole32(text + 42, 8));
    nItemCount = static_cast<int32_t>(HexReadWhole32(text + 50, 2));
}

int CBMHead::Validate() const
{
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
