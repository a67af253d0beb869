#include "protocol/HexField.h"

#include <array>

#include "util/TextFunctions.h"

namespace
{
// Each byte's digit value (0-15), or one of the marks that leave the fast path.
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

template <class U> U HexReadSlow(const char* text, int width)
{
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

template <class U> U HexRead(const char* text, int width)
{
    if (!text) return 0;
    // A field of digits only, the form every well-formed message has, is read without a branch
    // per character; any mark sends the field to the character-by-character reading.
    U value = 0;
    uint8_t marks = 0;
    for (int i = 0; i < width; ++i)
    {
        const uint8_t d = kDigits[static_cast<unsigned char>(text[i])];
        marks |= d;
        value = static_cast<U>((value << 4) | (d & 0x0F));
        // A NUL may end the field before width: nothing behind it is read.
        if (d == kEnd) break;
    }
    return (marks & 0xF0) == 0 ? value : HexReadSlow<U>(text, width);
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

char* HexWrite(char* dst, uint64_t value, int width)
{
    FormatHex(dst, width + 1, value, width);
    return dst + width;
}
