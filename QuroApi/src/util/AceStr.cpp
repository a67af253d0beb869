/*
 * Implements an owning byte buffer whose extent is given by a length field, so it can hold 0
 * bytes. Copies go through AssignBytes and additions through Append; both get their room from
 * Malloc, which may wipe, replace or drop the current block. Pointers taken from Data or GetBuffer
 * therefore need not survive a change. When memory runs out the object ends up empty and without a
 * block, and only Malloc itself reports it.
 */
#include "util/AceStr.h"

#include <cstring>

#include "log/LogEntry.h"
#include "util/StringAlloc.h"

namespace
{
const int kMinCapacity = 10;

// Source lines the allocation and debug lines have always been reported with.
const int kLineMallocNew = 188;
const int kLineMallocGrow = 199;
const int kLineDebug = 626;

bool IsBlankByte(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// Length of a text as the comparison and assignment rules take it: the length field when
// positive, else the bytes up to the first 0.
int EffectiveLength(const CAceStr& s)
{
    // A length of 0 can still go with text, when bytes were written through GetBuffer, which does
    // not update the field.
    if (s.Length() > 0) return s.Length();
    return s.GetBuffer() ? static_cast<int>(std::strlen(s.GetBuffer())) : 0;
}
} // namespace

CAceStr::CAceStr(const char* text)
{
    if (text) AssignBytes(text, static_cast<int>(std::strlen(text)));
}

CAceStr::CAceStr(const char* bytes, int n)
{
    if (bytes) AssignBytes(bytes, n > 0 ? n : 0);
}

// Copies by the length field alone, unlike copy assignment, which looks for the first 0 byte when
// that field is 0.
CAceStr::CAceStr(const CAceStr& other) : AObject(other)
{
    if (other.m_pBuf) AssignBytes(other.m_pBuf, other.m_nLength > 0 ? other.m_nLength : 0);
}

CAceStr::CAceStr(CAceStr&& other) noexcept
    : m_pBuf(other.m_pBuf), m_nLength(other.m_nLength), m_nCapacity(other.m_nCapacity)
{
    other.m_pBuf = nullptr;
    other.m_nLength = 0;
    other.m_nCapacity = 0;
}

CAceStr::~CAceStr()
{
    StringAlloc::Free(m_pBuf);
}

CAceStr& CAceStr::operator=(const char* text)
{
    if (text && text == m_pBuf) return *this;
    if (!text)
    {
        m_nLength = 0;
        // Null empties the text but does not free the block.
        if (m_pBuf) m_pBuf[0] = 0;
        return *this;
    }
    AssignBytes(text, static_cast<int>(std::strlen(text)));
    return *this;
}

CAceStr& CAceStr::operator=(const CAceStr& other)
{
    if (this == &other || (other.m_pBuf && other.m_pBuf == m_pBuf)) return *this;
    if (!other.m_pBuf) return *this = static_cast<const char*>(nullptr);
    AssignBytes(other.m_pBuf, EffectiveLength(other));
    return *this;
}

CAceStr& CAceStr::operator=(CAceStr&& other) noexcept
{
    if (this != &other)
    {
        StringAlloc::Free(m_pBuf);
        m_pBuf = other.m_pBuf;
        m_nLength = other.m_nLength;
        m_nCapacity = other.m_nCapacity;
        other.m_pBuf = nullptr;
        other.m_nLength = 0;
        other.m_nCapacity = 0;
    }
    return *this;
}

void CAceStr::AssignBytes(const char* bytes, int n)
{
    // A source inside the own block would be wiped or freed below: copy it out first.
    if (m_pBuf && n > 0 && bytes >= m_pBuf && bytes <= m_pBuf + m_nCapacity)
    {
        // The copy has its own block, so the AssignBytes call below does not take this branch
        // again.
        CAceStr copy(bytes, n);
        if (n > 0 && !copy.m_pBuf)
        {
            Clear();
            return;
        }
        AssignBytes(copy.m_pBuf, n);
        return;
    }
    // A text no longer than the current one fits the block. Wiping first leaves zeros behind it:
    // "abc" over "abcdef" leaves nothing of "def".
    if (m_nLength > 0 && m_nLength >= n)
    {
        std::memset(m_pBuf, 0, static_cast<size_t>(m_nCapacity));
        std::memcpy(m_pBuf, bytes, static_cast<size_t>(n));
    }
    else
    {
        if (!Malloc(n, 0)) return;
        std::memcpy(m_pBuf, bytes, static_cast<size_t>(n));
    }
    m_nLength = n;
}

CAceStr& CAceStr::Append(const char* bytes, int n)
{
    if (!bytes || n <= 0) return *this;
    if (m_nLength <= 0)
    {
        AssignBytes(bytes, n);
        return *this;
    }
    const long long total = static_cast<long long>(m_nLength) + n;
    // A total beyond this limit leaves the text unchanged.
    if (total > 0x7FFFFFFE) return *this;
    const int newLength = static_cast<int>(total);
    // Grows to the exact length: 8 bytes plus 5 in a block of 10 ask for one of 13. Malloc is
    // called only when the block is too small, since its reuse branch wipes the text even with
    // keep set.
    if (m_nCapacity < newLength)
    {
        // Growing frees the old block; a source inside it is re-derived from the new one.
        const bool inside = bytes >= m_pBuf && bytes <= m_pBuf + m_nCapacity;
        const long long offset = bytes - m_pBuf;
        // A failed growth loses the old text too, as Malloc has cleared the object.
        if (!Malloc(newLength, 1))
        {
            m_nLength = 0;
            return *this;
        }
        if (inside) bytes = m_pBuf + offset;
    }
    std::memmove(m_pBuf + m_nLength, bytes, static_cast<size_t>(n));
    m_nLength = newLength;
    return *this;
}

CAceStr& CAceStr::Append(const char* text)
{
    if (text) Append(text, static_cast<int>(std::strlen(text)));
    return *this;
}

int CAceStr::Malloc(int size, int keep)
{
    const int needed = size < kMinCapacity ? kMinCapacity : size;
    // Reuse also needs a non-zero length; an empty object gets a new block even when its old one
    // is large enough.
    if (m_nCapacity >= needed && m_nLength != 0)
    {
        // Reuse wipes the block: the caller writes the content anew.
        std::memset(m_pBuf, 0, static_cast<size_t>(m_nCapacity) + 1);
        return 1;
    }
    char* block = static_cast<char*>(StringAlloc::Allocate(static_cast<size_t>(needed) + 1));
    if (!block)
    {
        LogRaw(__FILE__, "CAceStr::Malloc", m_pBuf ? kLineMallocGrow : kLineMallocNew, "MEM FAIL[%d]",
               needed);
        Clear();
        return 0;
    }
    if (keep && m_pBuf)
    {
        // The old block can be the larger one when the length is 0, so the copy stops at the
        // smaller capacity.
        const int kept = m_nCapacity < needed ? m_nCapacity : needed;
        std::memcpy(block, m_pBuf, static_cast<size_t>(kept));
    }
    StringAlloc::Free(m_pBuf);
    m_pBuf = block;
    m_nCapacity = needed;
    return 1;
}

CAceStr CAceStr::Trim() const
{
    int begin = 0;
    int end = m_nLength;
    while (begin < end && IsBlankByte(m_pBuf[begin]))
        ++begin;
    while (end > begin && IsBlankByte(m_pBuf[end - 1]))
        --end;
    return CAceStr(Data() + begin, end - begin);
}

CAceStr CAceStr::Mid(int start, int end) const
{
    const int length = m_nLength;
    if (start < 0) start += length;
    if (start < 0) start = 0; // a start before the text begins at its first byte
    if (length <= 0 || start >= length) return CAceStr("");
    // An end of 0 or more is exclusive; a negative one counts from the end and is included. In
    // "abcdef", (1, 3) gives 3 - 1 = 2 bytes, "bc", and (1, -2) gives -2 + 6 - 1 + 1 = 4 bytes,
    // "bcde".
    long long count =
        end < 0 ? static_cast<long long>(end) + length - start + 1 : static_cast<long long>(end) - start;
    if (count < 1) return CAceStr("");
    if (count > length - start) count = length - start;
    return CAceStr(m_pBuf + start, static_cast<int>(count));
}

int CAceStr::Find(const char* pattern, int n, int from) const
{
    // The last test also rejects a pattern longer than the text, since length - n is then negative
    // and from is not.
    if (m_nLength <= 0 || !pattern || n <= 0 || from < 0 || from > m_nLength || from > m_nLength - n)
        return -1;
    const char first = pattern[0];
    for (int p = from; p <= m_nLength - n; ++p)
    {
        if (m_pBuf[p] == first && std::memcmp(m_pBuf + p + 1, pattern + 1, static_cast<size_t>(n - 1)) == 0)
            return p;
    }
    return -1;
}

bool CAceStr::Equals(const CAceStr& a, const CAceStr& b)
{
    // An object without a block equals nothing, not even another one without a block.
    if (!a.m_pBuf || !b.m_pBuf) return false;
    const int lengthA = EffectiveLength(a);
    const int lengthB = EffectiveLength(b);
    return lengthA == lengthB && std::memcmp(a.m_pBuf, b.m_pBuf, static_cast<size_t>(lengthA)) == 0;
}

void CAceStr::Debug(int indent)
{
    // One blank plus four for each level, so an indent of 2 gives 9.
    CAceStr blanks(" ");
    for (int i = 0; i < indent; ++i)
        blanks.Append("    ", 4);
    LogRaw(__FILE__, "CAceStr::Debug", kLineDebug, "%s%s", blanks.Data(), Data());
}

void CAceStr::Clear()
{
    StringAlloc::Free(m_pBuf);
    m_pBuf = nullptr;
    m_nLength = 0;
    m_nCapacity = 0;
}
