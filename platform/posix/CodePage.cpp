#include "platform/CodePage.h"

#include "PosixApi.h"

#include <cerrno>

namespace platform
{
namespace
{
// On Linux code page 949 stands for the ANSI code page of the Korean Windows.
constexpr const char* kAnsiCodePage = "CP949";

class IconvHandle
{
public:
    IconvHandle(const char* to, const char* from) : m_hConv(iconv_open(to, from)) {}
    ~IconvHandle()
    {
        if (IsOpen()) iconv_close(m_hConv);
    }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;

    bool IsOpen() const { return m_hConv != reinterpret_cast<iconv_t>(-1); }
    iconv_t Get() const { return m_hConv; }

private:
    iconv_t m_hConv;
};

// The UTF-8 sequence at s (n > 0 bytes left): its length when it is complete and well formed,
// otherwise minus the length of its maximal ill-formed prefix, which becomes one "?".
int SequenceLength(const unsigned char* s, size_t n)
{
    const unsigned char lead = s[0];
    int trail = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        trail = 1;
    else if (lead == 0xE0)
        trail = 2, low = 0xA0;
    else if (lead == 0xED)
        trail = 2, high = 0x9F; // no surrogates
    else if (lead >= 0xE1 && lead <= 0xEF)
        trail = 2;
    else if (lead == 0xF0)
        trail = 3, low = 0x90;
    else if (lead >= 0xF1 && lead <= 0xF3)
        trail = 3;
    else if (lead == 0xF4)
        trail = 3, high = 0x8F; // nothing beyond U+10FFFF
    else
        return -1;
    for (int i = 1; i <= trail; ++i)
    {
        if (static_cast<size_t>(i) >= n || s[i] < low || s[i] > high) return -i;
        low = 0x80;
        high = 0xBF;
    }
    return trail + 1;
}
} // namespace

bool Utf8ToAnsi(const char* bytes, size_t n, std::string& out)
{
    out.clear();
    if (n == 0) return true;
    if (!bytes) return false;
    IconvHandle conv(kAnsiCodePage, "UTF-8");
    if (!conv.IsOpen()) return false;

    // Code page 949 never needs more bytes than UTF-8 for the same text, replacements included.
    std::string result(n + 16, '\0');
    char* in = const_cast<char*>(bytes);
    size_t inLeft = n;
    size_t used = 0;
    while (inLeft > 0)
    {
        char* outPtr = result.data() + used;
        size_t outLeft = result.size() - used;
        const size_t rc = iconv(conv.Get(), &in, &inLeft, &outPtr, &outLeft);
        used = static_cast<size_t>(outPtr - result.data());
        if (rc != static_cast<size_t>(-1)) break;
        if (errno == E2BIG)
        {
            result.resize(result.size() * 2);
            continue;
        }
        if (errno != EILSEQ && errno != EINVAL) return false;
        // An invalid or truncated sequence, or a character the code page lacks.
        const int length = SequenceLength(reinterpret_cast<const unsigned char*>(in), inLeft);
        const size_t skip = static_cast<size_t>(length < 0 ? -length : length);
        const size_t marks = length == 4 ? 2 : 1; // two UTF-16 units on Windows
        if (result.size() - used < marks) result.resize(result.size() * 2);
        result.replace(used, marks, marks, '?');
        used += marks;
        in += skip;
        inLeft -= skip;
    }
    result.resize(used);
    out.swap(result);
    return true;
}
} // namespace platform
