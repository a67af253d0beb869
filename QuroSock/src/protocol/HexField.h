#pragma once
// Fixed-width upper-case hexadecimal text fields, the form of every number in a message.

#include <bit>
#include <cstdint>
#include <cstring>

// Reads at most width characters at text: a NUL ends the field with the value so far, '0'-'9'
// and 'A'-'F' add a digit, ':' to '@' are skipped, and any other character makes the field 0.
// HexRead32 keeps the low 32 bits of the value, HexRead64 the low 64 bits.
uint32_t HexRead32(const char* text, int width);
uint64_t HexRead64(const char* text, int width);
// The same for a field whose width characters may all be read, a NUL among them or not (a
// head's 52 characters, an item's length inside the body): digits are read eight at a time.
uint32_t HexReadWhole32(const char* text, int width);
uint64_t HexReadWhole64(const char* text, int width);
// The value of the 8 characters at text when all are digits ('0'-'9', 'A'-'F'); false (value
// untouched) when any is not. All eight are tested and converted at once in one 64-bit word:
// bytes below 0x80 cannot carry into their neighbours, and a byte at or above 0x80 fails anyway.
// Inline, since a head takes eight of them.
inline bool HexEightDigits(const char* text, uint32_t* value)
{
    static_assert(std::endian::native == std::endian::little,
                  "the eight-digit reading loads the first character lowest");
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

// Writes the low-order width digits of value (2..32), zero-filled on the left, then a NUL:
// dst must have room for width + 1 bytes. Returns dst + width, where the NUL stands.
char* HexWrite(char* dst, uint64_t value, int width);
