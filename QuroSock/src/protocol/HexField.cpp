#include "protocol/HexField.h"

#include <array>
#include <bit>
#include <cstring>

#include "util/TextFunctions.h"

namespace
{
// Each byte's digit value (0-15), or a mark for the other characters.
constexpr uint8_t kSkip = 0x10;    // ':' to '@': no digit
constexpr uint8_t kEnd = 0x20;     // NUL: the field ends
constexpr uint8_t kInvalid = 0x40; // anything else: the field is 0

constexpr std::array<uint8_t, 256> MakeDigits()
{
    std::array<uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[c] = kInvalid;
    for (int c = '0'; c <= '9'; ++c)
        table[c] = static_cast<uint8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c)
        table[c] = static_cast<uint8_t>(c - 'A' + 10);
    for (int c = '9' + 1; c < 'A'; ++c)
        table[c] = kSkip;
    table[0] = kEnd;
    return table;
}
constexpr std::array<uint8_t, 256> kDigits = MakeDigits();

// The character rules, one character at a time.
template <class U> U HexRead(const char* text, int width)
{
    if (!text) return 0;
    U value = 0;
    for (int i = 0; i < width; ++i)
    {
        const uint8_t d = kDigits[static_cast<unsigned char>(text[i])];
        if (d == kEnd) break;
        if (d == kSkip) continue;
        if (d == kInvalid) return 0;
        value = static_cast<U>((value << 4) | d);
    }
    return value;
}

static_assert(std::endian::native == std::endian::little,
              "the eight-digit reading loads the first character lowest");

// The value of the 8 characters at text when all are upper-case hexadecimal digits, eight at
// once in one 64-bit word; false for any other character. Bytes below 0x80 cannot carry into
// their neighbours below, and a byte at or above 0x80 fails the test anyway.
} // namespace

bool HexEightDigits(const char* text, uint32_t* value)
{
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    uint64_t x;
    std::memcpy(&x, text, sizeof x);
    const uint64_t digit = (x + kOnes * (0x80 - '0')) & ~(x + kOnes * (0x80 - '9' - 1));
    const uint64_t upper = (x + kOnes * (0x80 - 'A')) & ~(x + kOnes * (0x80 - 'F' - 1));
    if ((x & kHigh) != 0 || ((digit | upper) & kHigh) != kHigh) return false;
    // Each byte's digit ('A' to 'F' have bit 6 set), then pairs, quads and the eight packed
    // with the first character most significant.
    uint64_t n = (x & (kOnes * 0x0F)) + ((x >> 6) & kOnes) * 9;
    n = ((n << 4) | (n >> 8)) & 0x00FF00FF00FF00FFull;
    n = ((n << 8) | (n >> 16)) & 0x0000FFFF0000FFFFull;
    n = ((n << 16) | (n >> 32)) & 0xFFFFFFFFull;
    *value = static_cast<uint32_t>(n);
    return true;
}

namespace
{

template <class U> U HexReadWhole(const char* text, int width)
{
    if (!text) return 0;
    U value = 0;
    int i = 0;
    for (; i + 8 <= width; i += 8)
    {
        uint32_t eight;
        if (!HexEightDigits(text + i, &eight)) return HexRead<U>(text, width);
        value = static_cast<U>((static_cast<uint64_t>(value) << 32) | eight);
    }
    for (; i < width; ++i)
    {
        const uint8_t d = kDigits[static_cast<unsigned char>(text[i])];
        if (d > 0x0F) return HexRead<U>(text, width);
        value = static_cast<U>((value << 4) | d);
    }
    return value;
}
} // namespace

uint32_t HexRead32(const char* text, int width)
{
    return HexRead<uint32_t>(text, width);
}

uint64_t HexRead64(const char* text, int width)
{
    return HexRead<uint64_t>(text, width);
}

uint32_t HexReadWhole32(const char* text, int width)
{
    return HexReadWhole<uint32_t>(text, width);
}

uint64_t HexReadWhole64(const char* text, int width)
{
    return HexReadWhole<uint64_t>(text, width);
}

char* HexWrite(char* dst, uint64_t value, int width)
{
    FormatHex(dst, width + 1, value, width);
    return dst + width;
}
