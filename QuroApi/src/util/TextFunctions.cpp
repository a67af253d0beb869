#include "util/TextFunctions.h"

#include <cstring>

int64_t ParseDecimal(const char* text, int n, int64_t def)
{
    if (!text)
        return def;
    if (n == 0)
    {
        if (*text == 0)
            return 0;
        n = static_cast<int>(std::strlen(text));
    }
    int pos = 0;
    bool negative = false;
    if (pos < n && text[pos] == '-')
    {
        negative = true;
        ++pos;
    }
    uint64_t value = 0; // unsigned: overflow wraps instead of being undefined
    for (; pos < n && text[pos] != 0; ++pos)
    {
        char c = text[pos];
        if (c < '0' || c > '9')
            return def;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (negative)
        value = 0 - value;
    return static_cast<int64_t>(value);
}

int FormatHex(char* dst, int size, uint64_t value, int width)
{
    static const char kDigits[] = "0123456789ABCDEF";
    int positions = (width >= 2 && width <= 32) ? width : 32;
    char digits[33];
    int at = positions;
    do
    {
        digits[--at] = kDigits[value & 0xF];
        value >>= 4;
    } while (value != 0 && at > 0);
    while (at > 0)
        digits[--at] = '0';
    digits[positions] = 0;
    if (!dst || size <= 0)
        return 0;
    int copy = positions + 1 <= size ? positions + 1 : size;
    std::memcpy(dst, digits, static_cast<size_t>(copy));
    if (copy == size && copy <= positions)
        dst[size - 1] = 0;
    return positions < size ? positions : size;
}

namespace
{
char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
} // namespace

int EqualsNoCase(const char* a, const char* b, int n)
{
    if (!a || !b)
        return 0;
    if (n <= 0)
    {
        size_t la = std::strlen(a);
        size_t lb = std::strlen(b);
        if (la == 0 && lb == 0)
            return 1;
        if (la != lb)
            return 0; // a 0 byte in the shorter text lies inside the compared range
        n = static_cast<int>(la);
    }
    else if (std::memchr(a, 0, static_cast<size_t>(n)) || std::memchr(b, 0, static_cast<size_t>(n)))
    {
        return 0; // a 0 byte inside the compared range; checked first so nothing past it is read
    }
    // Compared from the last position towards the first; a 0 byte inside the range is unequal.
    for (int i = n - 1; i >= 0; --i)
    {
        if (a[i] == 0 || b[i] == 0)
            return 0;
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return 0;
    }
    return 1;
}
