/*
 * Converts UTF-8 to the system's ANSI code page by way of UTF-16, calling each converter twice:
 * once to measure, once to write. The length is passed explicitly, so zero bytes inside the text
 * are converted like others.
 */
#include "platform/CodePage.h"

#include "WinApi.h"

#include <climits>

namespace platform
{
bool Utf8ToAnsi(const char* bytes, size_t n, std::string& out)
{
    out.clear();
    if (n == 0) return true;
    // The converters take an int length, and a larger n would be cut by the cast.
    if (!bytes || n > static_cast<size_t>(INT_MAX)) return false;
    const int length = static_cast<int>(n);

    // Without flags the converters replace invalid input by U+FFFD and unmappable characters
    // by the code page's default character "?".
    const int wideLength = MultiByteToWideChar(CP_UTF8, 0, bytes, length, nullptr, 0);
    if (wideLength <= 0) return false;
    std::wstring wide(static_cast<size_t>(wideLength), L'\0');
    if (MultiByteToWideChar(CP_UTF8, 0, bytes, length, wide.data(), wideLength) != wideLength) return false;

    const int ansiLength =
        WideCharToMultiByte(CP_ACP, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
    if (ansiLength <= 0) return false;
    out.resize(static_cast<size_t>(ansiLength));
    if (WideCharToMultiByte(CP_ACP, 0, wide.data(), wideLength, out.data(), ansiLength, nullptr, nullptr) !=
        ansiLength)
    {
        // A failed conversion leaves out empty, not half filled.
        out.clear();
        return false;
    }
    return true;
}
} // namespace platform
