/*
 * Turns CP949 text into UTF-8 that is fit to print. ASCII passes through, while control characters
 * and bytes that do not convert appear as \xNN, so no input byte is silently dropped. If the
 * converter cannot be opened, all bytes from 0x80 up are escaped.
 */
#include "platform/Terminal.h"

#include "PosixApi.h"

#include <cstdio>
#include <cstring>

namespace platform
{
namespace
{
void AppendEscaped(std::string& out, unsigned char c)
{
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
    out += escaped;
}
} // namespace

std::string AnsiForTerminal(const char* text)
{
    std::string out;
    const char* p = text ? text : "";
    iconv_t conv = iconv_open("UTF-8", "CP949");
    while (*p)
    {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F)
        {
            // An ESC byte comes out as the four characters \x1B and cannot steer the terminal;
            // newlines and tabs are escaped too.
            AppendEscaped(out, c);
            ++p;
        }
        else if (c < 0x80)
        {
            out += static_cast<char>(c);
            ++p;
        }
        else
        {
            // One CP949 character is two bytes: convert that pair, or escape the lead byte.
            char in[2] = {p[0], p[1]};
            char utf8[8];
            char* inPtr = in;
            char* outPtr = utf8;
            // A lead byte at the end of the text has only the terminator after it, which must not
            // be converted or stepped over.
            size_t inLeft = p[1] ? 2 : 1;
            size_t outLeft = sizeof utf8;
            if (conv != reinterpret_cast<iconv_t>(-1) &&
                iconv(conv, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1) && inLeft == 0)
            {
                out.append(utf8, static_cast<size_t>(outPtr - utf8));
                p += 2;
            }
            else
            {
                // Resets the converter so that a failed pair leaves no state for the next.
                if (conv != reinterpret_cast<iconv_t>(-1)) iconv(conv, nullptr, nullptr, nullptr, nullptr);
                AppendEscaped(out, c);
                ++p;
            }
        }
    }
    if (conv != reinterpret_cast<iconv_t>(-1)) iconv_close(conv);
    return out;
}
} // namespace platform
