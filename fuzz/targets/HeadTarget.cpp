// The message head decoder: 52 characters into seven numbers.

#include "FuzzTargets.h"

#include <cstring>

#include "protocol/BMHead.h"

namespace
{
bool IsUpperHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

bool SameFields(const CBMHead& a, const CBMHead& b)
{
    return a.nType == b.nType && a.nCommand == b.nCommand && a.nUserId == b.nUserId &&
           a.nUserCode == b.nUserCode && a.nParam == b.nParam && a.nBodyLength == b.nBodyLength &&
           a.nItemCount == b.nItemCount;
}
} // namespace

int FuzzHead(const uint8_t* data, size_t size)
{
    FuzzInit();
    // The reader hands the decoder 52 bytes and a NUL; a shorter input is padded with NULs.
    char text[CBMHead::kWireSize + 1] = {};
    const size_t n = size < CBMHead::kWireSize ? size : CBMHead::kWireSize;
    if (n > 0) std::memcpy(text, data, n);

    CBMHead head;
    if (!head.CopyFrom(text)) return 0;
    FUZZ_CHECK(head.nCommand != 0);
    FUZZ_CHECK(head.nItemCount != 0 || head.nBodyLength == 0);
    FUZZ_CHECK(head.nItemCount >= 0 && head.nItemCount <= 0xFF);

    char encoded[CBMHead::kWireSize + 1];
    std::memset(encoded, 'X', sizeof encoded);
    FUZZ_CHECK(head.Encode(encoded) == encoded + CBMHead::kWireSize);
    FUZZ_CHECK(encoded[CBMHead::kWireSize] == 0);
    for (int i = 0; i < CBMHead::kWireSize; ++i)
        FUZZ_CHECK(IsUpperHex(encoded[i]));

    // Decode, encode, decode: the same fields; a head written in canonical digits comes back
    // byte for byte.
    CBMHead again;
    FUZZ_CHECK(again.CopyFrom(encoded) == 1);
    FUZZ_CHECK(SameFields(head, again));
    bool canonical = n == CBMHead::kWireSize;
    for (size_t i = 0; canonical && i < n; ++i)
        canonical = IsUpperHex(text[i]);
    if (canonical) FUZZ_CHECK(std::memcmp(encoded, text, CBMHead::kWireSize) == 0);
    return 0;
}
