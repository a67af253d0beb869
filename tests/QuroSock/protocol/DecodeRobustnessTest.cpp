/*
 * Feeds random bytes and damaged copies of well-formed messages to the head and body decoders.
 * Since no expected result can be written down for such input, DecodeAndCheck tests rules that
 * hold for any bytes, and CheckBody walks the decoded items alongside the input they came from.
 * One generator with a fixed seed supplies all choices, so adding or moving a draw changes the
 * inputs that follow.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "WireBytes.h"
#include "protocol/BMBody.h"
#include "protocol/HexField.h"

using namespace std::string_literals;

namespace
{
// Well-formed messages that the mutations start from.
const std::string kSeeds[] = {
    "01"
    "00130001"
    "00000004D2"
    "00007B"
    "0000000000000000"
    "00000014"
    "02"
    "00000004ABCD"
    "00000000"s,
    "01"
    "00F00000"
    "0000000000"
    "000000"
    "0000000000000000"
    "00000000"
    "00"s,
    "01"
    "00130003"
    "FFFFFFFFFF"
    "FFFFFF"
    "FFFFFFFFFFFFFFFF"
    "00000016"
    "02"
    "00000007\xC8\xAB\xB1\xE6\xB5\xBF\0"
    "00000001\0"s,
};

// Bytes that matter to the decoder come up far more often than in uniform noise.
char RandomByte(std::mt19937& rng)
{
    static const char kInteresting[] = "0123456789ABCDEF0000000FFF:;<=>?@a f\xFF";
    const unsigned pick = rng() % 8;
    if (pick == 0) return static_cast<char>(rng() & 0xFF);
    if (pick == 1) return '\0';
    // Six of eight picks land here; the -1 leaves out the literal's closing NUL, which has its own
    // share above.
    return kInteresting[rng() % (sizeof kInteresting - 1)];
}

std::string RandomBytes(std::mt19937& rng)
{
    // Lengths run from 0 to 139, so some inputs are too short for a head and others leave up to 87
    // bytes of body.
    std::string bytes(rng() % 140, '\0');
    for (char& c : bytes)
        c = RandomByte(rng);
    return bytes;
}

std::string Mutated(std::mt19937& rng)
{
    std::string bytes = kSeeds[rng() % std::size(kSeeds)];
    const unsigned edits = 1 + rng() % 4;
    // A cut at position 0 empties the message, and the next edit would then take a remainder by
    // zero.
    for (unsigned e = 0; e < edits && !bytes.empty(); ++e)
    {
        const size_t at = rng() % bytes.size();
        switch (rng() % 4)
        {
        case 0: // change one byte
            bytes[at] = RandomByte(rng);
            break;
        case 1: // cut the message short
            bytes.resize(at);
            break;
        case 2: // insert a byte
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), RandomByte(rng));
            break;
        default: // overwrite an item length with a large one
            // The position is random, so this can also hit head fields or item data; it is skipped
            // when fewer than 8 bytes remain. Adding 8 to either value goes wrong in 32 bits:
            // 7FFFFFFF overflows a signed sum.
            if (bytes.size() >= at + 8) bytes.replace(at, 8, (rng() % 2) ? "FFFFFFF9" : "7FFFFFFF");
            break;
        }
    }
    return bytes;
}

// Checks one decoding of a body against the bytes it came from; returns false on the first
// inconsistency (reported through gtest).
bool CheckBody(const CBMBody& body, int result, const ExactBytes& bytes, int32_t itemCount)
{
    // 64 bits wide, so that adding 8 and a huge item length cannot wrap and hide an item that
    // reaches beyond the input.
    int64_t offset = 0;
    int32_t count = 0;
    for (CBMData* item : body)
    {
        ++count;
        EXPECT_GE(item->nLength, 0);
        EXPECT_LE(offset + 8 + item->nLength, bytes.Size()) << "item buffer beyond the input";
        // Repeats the two checks above because EXPECT does not stop the function, and memcmp below
        // would read past the input.
        if (offset + 8 + item->nLength > bytes.Size() || item->nLength < 0) return false;
        const char* field = bytes.Data() + offset;
        EXPECT_EQ(static_cast<uint32_t>(item->nLength), HexRead32(field, 8));
        if (item->nLength == 0)
        {
            EXPECT_EQ(item->pData, nullptr);
        }
        else
        {
            EXPECT_EQ(std::memcmp(item->pData.get(), field + 8, static_cast<size_t>(item->nLength)), 0);
            EXPECT_EQ(item->pData[item->nLength], '\0');
        }
        offset += 8 + item->nLength;
    }
    EXPECT_EQ(count, body.GetCount());
    EXPECT_EQ(body.m_nSize, offset);
    EXPECT_LE(count, itemCount > 0 ? itemCount : 0);
    if (itemCount > 0 && bytes.Size() > 0)
    {
        // Success must mean that all announced items were decoded: with three announced and one
        // decoded, the result has to be 0.
        EXPECT_EQ(result == 1, count == itemCount);
    }
    // HasFailure looks at the whole running test, so a failed head check in DecodeAndCheck makes
    // this false as well.
    return !::testing::Test::HasFailure();
}

void DecodeAndCheck(const std::string& message, std::mt19937& rng)
{
    SCOPED_TRACE(::testing::PrintToString(message));
    CBMHead head;
    if (message.size() >= 52)
    {
        ExactBytes text(message.substr(0, 52));
        const int result = head.CopyFrom(text.Data());
        // The fields are filled even in a refused head, so the expected result can be worked out
        // from them.
        EXPECT_EQ(result == 1, head.nCommand != 0 && !(head.nItemCount == 0 && head.nBodyLength != 0));
        // Every field holds no more than its digits can say.
        EXPECT_TRUE(head.nType >= 0 && head.nType <= 0xFF);
        EXPECT_TRUE(head.nUserCode >= 0 && head.nUserCode <= 0xFFFFFF);
        EXPECT_TRUE(head.nItemCount >= 0 && head.nItemCount <= 0xFF);
        EXPECT_LT(head.nUserId, 1ull << 40);
    }
    else
    {
        // Without a full head, one is made up with 0 to 5 items, and the whole message serves as
        // the body.
        head.nCommand = 1;
        head.nItemCount = static_cast<int32_t>(rng() % 6);
    }

    // A reader passes exactly the announced bytes, so the body length is the bytes' count.
    ExactBytes body(message.size() >= 52 ? message.substr(52) : message);
    // Replaces the decoded length: CBMBody::CopyFrom refuses a size that differs from the head's,
    // and damaged items would then seldom be reached.
    head.nBodyLength = body.Size();
    // One time in four the count is unrelated to the items, so both too many and too few get
    // announced.
    if (rng() % 4 == 0) head.nItemCount = static_cast<int32_t>(rng() % 256);

    CBMBody decoded;
    const int result = decoded.CopyFrom(&head, body.Data(), body.Size());
    ASSERT_TRUE(CheckBody(decoded, result, body, head.nItemCount));
    for (int32_t i = 0; i < decoded.GetCount(); ++i)
        ASSERT_NE(decoded.GetAt(i), nullptr);
}
} // namespace

TEST(DecodeRobustness, RandomAndMutatedInputStayConsistent)
{
    std::mt19937 rng(20240601u);
    for (int round = 0; round < 4000; ++round)
    {
        DecodeAndCheck(RandomBytes(rng), rng);
        DecodeAndCheck(Mutated(rng), rng);
        // An ASSERT in a helper leaves just that helper, so the loop has to stop itself.
        if (HasFailure()) return;
    }
}
