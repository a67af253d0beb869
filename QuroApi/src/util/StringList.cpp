/*
 * Cuts a text into separately allocated buffers and reads fixed-width numbers from a text. Split
 * calls Search from a moving offset and appends each piece to m_list, which holds it until Clear
 * drops one share or deletes it. ReadInt works apart from the list and moves m_nPos, so successive
 * calls read adjacent fields.
 */
#include "util/StringList.h"

#include <cstring>

void CEStringList::Clear()
{
    for (auto* node = m_list.GetHeadNode(); node; node = node->pNext)
    {
        EString::_Buffer* element = node->pElement;
        if (!element) continue;
        // Elements without a block are released the same way: a handle may still hold one.
        if (element->nShare > 0)
            --element->nShare;
        else
            delete element;
        // Nulling the pointer keeps RemoveAll(1) from deleting the buffer twice, or from freeing
        // one that a handle still shares.
        node->pElement = nullptr;
    }
    m_list.RemoveAll(1);
}

int CEStringList::Search(const char* text, int n, const char* pattern, int m)
{
    if (m <= 0 || n < m || !text || !pattern) return -1;
    int shift[256];
    for (int& s : shift)
        s = m;
    // The last pattern byte is left out, so no shift is 0. For "abc", a gives 2, b gives 1 and
    // other bytes 3.
    for (int j = 0; j < m - 1; ++j)
        shift[static_cast<unsigned char>(pattern[j])] = m - 1 - j;
    const char last = pattern[m - 1];
    for (int i = 0; i <= n - m;)
    {
        const char under = text[i + m - 1];
        if (under == last)
        {
            int j = m - 2;
            while (j >= 0 && text[i + j] == pattern[j])
                --j;
            if (j < 0) return i;
        }
        i += shift[static_cast<unsigned char>(under)];
    }
    return -1;
}

int CEStringList::Split(const char* text, int n, const char* separator, int m)
{
    if (!text || n < 0) n = 0;
    int offset = 0;
    for (;;)
    {
        const int found = n > offset ? Search(text + offset, n - offset, separator, m) : -1;
        const int pieceLength = found >= 0 ? found : n - offset;
        auto* element = new (std::nothrow) EString::_Buffer;
        if (element)
        {
            element->SetBytes(text ? text + offset : nullptr, pieceLength);
            if (!m_list.AddTail(element)) delete element;
        }
        if (found < 0) break;
        // Cutting "a,,b" at "," gives "a", "" and "b"; a trailing separator adds one last empty
        // piece.
        offset += found + m;
    }
    // Includes elements already in the list before this call.
    return m_list.GetCount();
}

CEStringReader::CEStringReader(const char* text)
    : m_pText(text), m_nLength(text ? static_cast<int32_t>(std::strlen(text)) : 0)
{
}

int CEStringReader::ReadInt(int& out, int width)
{
    if (width < 0)
    {
        out = -1;
        return 0;
    }
    // Bytes outside the text read as the terminating 0, so a field never reads past it.
    auto byteAt = [this](long long i) -> char { return i >= 0 && i < m_nLength ? m_pText[i] : 0; };
    const long long start = m_nPos;
    if (width == 0) width = m_nLength > m_nPos ? m_nLength - m_nPos : 0;

    int value = -1;
    if (width > 0)
    {
        int i = 0;
        while (i < width && byteAt(start + i) == ' ')
            ++i;
        bool negative = false;
        if (i < width && (byteAt(start + i) == '-' || byteAt(start + i) == '+'))
        {
            negative = byteAt(start + i) == '-';
            ++i;
        }
        uint32_t magnitude = 0;
        bool valid = true;
        // Only leading blanks are skipped: with width 3, " -7" gives -7 but "7  " gives -1, as
        // does a field cut off by the text's end.
        for (; i < width; ++i)
        {
            const char c = byteAt(start + i);
            if (c < '0' || c > '9')
            {
                valid = false;
                break;
            }
            magnitude = magnitude * 10 + static_cast<uint32_t>(c - '0');
        }
        // An unreadable field stays -1 whatever its sign.
        if (valid) value = static_cast<int>(negative ? 0 - magnitude : magnitude);
    }
    out = value;
    const long long next = start + width;
    // The sum is 64-bit and clamped, so a huge width cannot overflow the position.
    m_nPos = next > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(next);
    return m_nLength >= next ? 1 : 0;
}
