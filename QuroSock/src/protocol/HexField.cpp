#include "protocol/HexField.h"

#include "util/TextFunctions.h"

namespace
{
template <class U> U HexRead(const char* text, int width)
{
    U value = 0;
    if (!text) return 0;
    for (int i = 0; i < width; ++i)
    {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 0) break;
        if (c >= '0' && c <= '9')
            value = static_cast<U>((value << 4) | (c - '0'));
        else if (c >= 'A' && c <= 'F')
            value = static_cast<U>((value << 4) | (c - 'A' + 10));
        else if (c > '9' && c < 'A')
            continue; // ':' ';' '<' '=' '>' '?' '@' carry no digit
        else
            return 0;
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

char* HexWrite(char* dst, uint64_t value, int width)
{
    FormatHex(dst, width + 1, value, width);
    return dst + width;
}
