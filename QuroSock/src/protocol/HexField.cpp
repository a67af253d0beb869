#include "protocol/HexField.h"

#include <array>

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

// Eight digits at a time while the field has eight left, then one at a time; any character that
// is not a digit sends the whole field through the character rules.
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
