/*
 * Copies text with control bytes spelled out as hex, so ESC becomes \x1B.
 */
#include "platform/Terminal.h"

#include <cstdio>

namespace platform
{
std::string AnsiForTerminal(const char* text)
{
    std::string out;
    for (const char* p = text ? text : ""; *p; ++p)
    {
        // Unsigned, because a signed char from 0x80 up would test as below 0x20.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F)
        {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        }
        else
            out += static_cast<char>(c);
    }
    return out;
}
} // namespace platform
