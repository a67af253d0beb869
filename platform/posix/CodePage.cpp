#include "platform/CodePage.h"

#include "PosixApi.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>

// The conversion reads the UTF-8 itself and looks every character up in a table of code page
// 949, filled from iconv one block of 256 characters at a time, the first time a character of
// the block is met. iconv is not asked to convert the text: after a character it cannot convert
// it has to be started again, and each start costs in proportion to what it read ahead, so that
// a text full of such characters took time in the square of its length.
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

// The code page 949 bytes of the 256 characters block * 256 to block * 256 + 255: a value up to
// 0xFF is one byte, a larger one two (lead byte first); kNoChar: not in the code page; kDropped:
// iconv gives no byte for it (the tag characters U+E0000-U+E007F). 0xFF is never a lead byte.
constexpr unsigned kBlockSize = 256;
constexpr unsigned kBlocks = 0x110000 / kBlockSize;
constexpr uint16_t kNoChar = 0xFFFF;
constexpr uint16_t kDropped = 0xFFFE;
struct Block
{
    uint16_t code[kBlockSize];
};

// Each character's bytes as iconv gives them for that character alone (code page 949 keeps no
// state from one character to the next). False when iconv cannot be used at all.
bool FillBlock(unsigned block, Block& out)
{
    IconvHandle conv(kAnsiCodePage, "UTF-8");
    if (!conv.IsOpen()) return false;
    for (unsigned i = 0; i < kBlockSize; ++i)
    {
        out.code[i] = kNoChar;
        const unsigned cp = block * kBlockSize + i;
        if (cp >= 0xD800 && cp <= 0xDFFF) continue; // no UTF-8 spells a surrogate
        char utf8[4];
        size_t length;
        if (cp < 0x80)
        {
            utf8[0] = static_cast<char>(cp);
            length = 1;
        }
        else if (cp < 0x800)
        {
            utf8[0] = static_cast<char>(0xC0 | (cp >> 6));
            utf8[1] = static_cast<char>(0x80 | (cp & 0x3F));
            length = 2;
        }
        else if (cp < 0x10000)
        {
            utf8[0] = static_cast<char>(0xE0 | (cp >> 12));
            utf8[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            utf8[2] = static_cast<char>(0x80 | (cp & 0x3F));
            length = 3;
        }
        else
        {
            utf8[0] = static_cast<char>(0xF0 | (cp >> 18));
            utf8[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            utf8[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            utf8[3] = static_cast<char>(0x80 | (cp & 0x3F));
            length = 4;
        }
        char bytes[8];
        char* in = utf8;
        size_t inLeft = length;
        char* outPtr = bytes;
        size_t outLeft = sizeof bytes;
        iconv(conv.Get(), nullptr, nullptr, nullptr, nullptr);
        if (iconv(conv.Get(), &in, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1))
        {
            if (errno == EILSEQ) continue; // not in the code page
            return false;
        }
        const size_t n = static_cast<size_t>(outPtr - bytes);
        // Never more bytes than the UTF-8, which the conversion relies on for its buffer.
        if (n > length) return false;
        const unsigned char lead = static_cast<unsigned char>(bytes[0]);
        const unsigned char trail = static_cast<unsigned char>(bytes[1]);
        if (n == 0)
            out.code[i] = kDropped;
        else if (n == 1)
            out.code[i] = lead;
        else if (n == 2 && lead > 0 && lead != 0xFF)
            out.code[i] = static_cast<uint16_t>(lead << 8 | trail);
        else
            return false; // never so for code page 949
    }
    return true;
}

// The blocks of every character, each filled once and kept for the life of the process.
std::atomic<const Block*> g_blocks[kBlocks];

const Block* BlockOf(unsigned cp)
{
    std::atomic<const Block*>& slot = g_blocks[cp / kBlockSize];
    const Block* block = slot.load(std::memory_order_acquire);
    if (block) return block;
    std::unique_ptr<Block> filled(new Block);
    if (!FillBlock(cp / kBlockSize, *filled)) return nullptr;
    // Two threads may fill the same block; the first one's is kept.
    if (slot.compare_exchange_strong(block, filled.get(), std::memory_order_acq_rel,
                                     std::memory_order_acquire))
        return filled.release();
    return block;
}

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

    // Code page 949 never needs more bytes than UTF-8 for the same text, replacements included.
    std::string result(n, '\0');
    char* to = result.data();
    const unsigned char* s = reinterpret_cast<const unsigned char*>(bytes);
    size_t i = 0;
    const Block* block = nullptr;
    unsigned blockNumber = kBlocks; // none yet
    while (i < n)
    {
        const int length = SequenceLength(s + i, n - i);
        if (length <= 0)
        {
            *to++ = '?'; // an invalid or truncated sequence
            i += static_cast<size_t>(-length);
            continue;
        }
        unsigned cp = s[i];
        if (length == 2)
            cp = (cp & 0x1F) << 6 | (s[i + 1] & 0x3F);
        else if (length == 3)
            cp = (cp & 0x0F) << 12 | (s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F);
        else if (length == 4)
            cp = (cp & 0x07) << 18 | (s[i + 1] & 0x3F) << 12 | (s[i + 2] & 0x3F) << 6 | (s[i + 3] & 0x3F);
        i += static_cast<size_t>(length);
        if (cp / kBlockSize != blockNumber)
        {
            block = BlockOf(cp);
            if (!block) return false;
            blockNumber = cp / kBlockSize;
        }
        const uint16_t code = block->code[cp % kBlockSize];
        if (code == kNoChar)
        {
            // Beyond the 16-bit range two marks: two UTF-16 units on Windows.
            *to++ = '?';
            if (length == 4) *to++ = '?';
        }
        else if (code == kDropped)
            continue;
        else if (code <= 0xFF)
            *to++ = static_cast<char>(code);
        else
        {
            *to++ = static_cast<char>(code >> 8);
            *to++ = static_cast<char>(code & 0xFF);
        }
    }
    result.resize(static_cast<size_t>(to - result.data()));
    out.swap(result);
    return true;
}
} // namespace platform
