/*
 * Stores text in heap buffers and gives strings a view of them. _Buffer grows, fills and formats
 * the bytes; CEString keeps a cached data pointer and length beside its buffer, so a change to the
 * buffer has to be followed by Refresh. Copies duplicate the bytes, moves hand the buffer over,
 * and CEStringPtr shares one by raising its count. When memory runs out the text becomes empty and
 * no error is reported.
 */
#include "util/EString.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "util/StringAlloc.h"

namespace EString
{
namespace
{
// True when p points into the block of buf (so a reallocation would move the source).
bool IsInside(const _Buffer& buf, const char* p)
{
    return buf.pData && p >= buf.pData && p <= buf.pData + buf.nCapacity;
}

// Reallocates the block to capacity + 1 bytes, keeping its content, and writes a 0 at the new
// capacity. On failure the buffer is left empty. Capacities beyond the 32-bit range fail.
bool Resize(_Buffer& buf, long long capacity)
{
    // The limit keeps capacity + 1 within a signed 32-bit value.
    if (capacity < 0 || capacity > 0x7FFFFFFE)
    {
        buf.FreeBlock();
        return false;
    }
    char* block = static_cast<char*>(StringAlloc::Reallocate(buf.pData, static_cast<size_t>(capacity) + 1));
    if (!block)
    {
        // A failed reallocation leaves the old block allocated, so it is freed here and the old
        // text goes with it.
        buf.FreeBlock();
        return false;
    }
    buf.pData = block;
    buf.nCapacity = static_cast<int32_t>(capacity);
    buf.pData[capacity] = 0;
    return true;
}
} // namespace

_Buffer::~_Buffer()
{
    StringAlloc::Free(pData);
}

void _Buffer::FreeBlock()
{
    StringAlloc::Free(pData);
    pData = nullptr;
    nLength = 0;
    nCapacity = 0;
}

void _Buffer::SetBytes(const char* bytes, int n)
{
    if (n <= 0 || !bytes)
    {
        // Wipes the text but keeps the block, whereas FreeBlock gives it up.
        if (pData) std::memset(pData, 0, static_cast<size_t>(nCapacity));
        nLength = 0;
        return;
    }
    if (nCapacity < n)
    {
        // The source may lie in the old block; realloc keeps it, so re-derive the pointer.
        const long long offset = IsInside(*this, bytes) ? bytes - pData : -1;
        if (!Resize(*this, n)) return;
        if (offset >= 0) bytes = pData + offset;
    }
    // memmove, because the source may overlap the target, as when a text is cut down to its own
    // tail.
    std::memmove(pData, bytes, static_cast<size_t>(n));
    pData[n] = 0;
    nLength = n;
}

void _Buffer::AppendBytes(const char* bytes, int n)
{
    if (n <= 0 || !bytes) return;
    const long long needed = static_cast<long long>(nLength) + n;
    if (nCapacity < needed)
    {
        const long long offset = IsInside(*this, bytes) ? bytes - pData : -1;
        // Half as much again saves reallocations on later appends: 8 bytes plus 4 need 12 and get
        // a capacity of 18. A failure drops the text already held.
        if (!Resize(*this, needed + needed / 2)) return;
        if (offset >= 0) bytes = pData + offset;
    }
    std::memmove(pData + nLength, bytes, static_cast<size_t>(n));
    pData[needed] = 0;
    nLength = static_cast<int32_t>(needed);
}

void _Buffer::AppendChar(char c)
{
    const long long needed = static_cast<long long>(nLength) + 1;
    if (nCapacity < needed && !Resize(*this, needed + needed / 2)) return;
    pData[nLength] = c;
    pData[needed] = 0;
    nLength = static_cast<int32_t>(needed);
}

void _Buffer::AppendDecimal(int64_t value, int width)
{
    char scratch[32];
    // The cap matches scratch; a 64-bit value has at most 19 digits and a sign, so it fits at any
    // width.
    if (width > 32) width = 32;
    int pos = 32; // next free byte is scratch[pos - 1]
    if (value == 0)
    {
        // Runs at least once, so 0 with width 0 still prints one digit.
        do
            scratch[--pos] = '0';
        while (32 - pos < width);
    }
    else
    {
        // The magnitude as unsigned, so the most negative value has its digits too.
        uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        while (magnitude != 0)
        {
            scratch[--pos] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        }
        const int digits = 32 - pos;
        while (32 - pos < width)
            scratch[--pos] = '0';
        // The sign replaces a fill 0 if there is one: -5 at width 3 is filled to 005 and becomes
        // -05, while 123 leaves no fill, so -123 comes out four bytes long.
        if (value < 0)
        {
            // The sign takes the leftmost fill position when there is one.
            if (digits >= width)
                scratch[--pos] = '-';
            else
                scratch[pos] = '-';
        }
    }
    AppendBytes(scratch + pos, 32 - pos);
}
} // namespace EString

CEString::CEString(const CEString& other)
{
    if (other.m_pBuffer)
    {
        m_pBuffer = new (std::nothrow) EString::_Buffer;
        if (m_pBuffer) m_pBuffer->SetBytes(other.m_pData, other.m_nLength);
        Refresh();
    }
}

CEString::CEString(CEString&& other) noexcept
    : m_pData(other.m_pData), m_nLength(other.m_nLength), m_pBuffer(other.m_pBuffer)
{
    other.m_pData = nullptr;
    other.m_nLength = 0;
    other.m_pBuffer = nullptr;
}

CEString& CEString::operator=(const CEString& other)
{
    if (this != &other)
    {
        // Assign takes a count of 0 as "up to the first 0 byte", so an empty source passes null
        // instead.
        if (other.m_nLength > 0)
            Assign(other.m_pData, other.m_nLength);
        else
            Assign(nullptr, 0);
    }
    return *this;
}

CEString& CEString::operator=(CEString&& other) noexcept
{
    if (this != &other)
    {
        Release();
        m_pData = other.m_pData;
        m_nLength = other.m_nLength;
        m_pBuffer = other.m_pBuffer;
        other.m_pData = nullptr;
        other.m_nLength = 0;
        other.m_pBuffer = nullptr;
    }
    return *this;
}

CEString::CEString(const char* format, ...)
{
    m_pBuffer = new (std::nothrow) EString::_Buffer;
    if (!m_pBuffer || !format)
    {
        Refresh();
        return;
    }
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf call uses up args, so the second needs its own copy.
    va_copy(again, args);
    // Only measures: the result is the length without the closing 0, hence count + 1 below.
    const int count = std::vsnprintf(nullptr, 0, format, args);
    bool printed = false;
    if (count > 0)
    {
        m_pBuffer->pData = static_cast<char*>(StringAlloc::Allocate(static_cast<size_t>(count) + 1));
        if (m_pBuffer->pData)
        {
            m_pBuffer->nCapacity = count;
            const int written =
                std::vsnprintf(m_pBuffer->pData, static_cast<size_t>(count) + 1, format, again);
            if (written > 0)
            {
                m_pBuffer->nLength = written < count ? written : count;
                printed = true;
            }
        }
    }
    va_end(again);
    va_end(args);
    if (!printed)
    {
        // Nothing to show: a fresh empty buffer rather than a half-written one.
        delete m_pBuffer;
        m_pBuffer = new (std::nothrow) EString::_Buffer;
    }
    Refresh();
}

CEString::CEString(int64_t value)
{
    m_pBuffer = new (std::nothrow) EString::_Buffer;
    if (m_pBuffer) m_pBuffer->AppendDecimal(value, 0);
    Refresh();
}

CEString::~CEString()
{
    Release();
}

void CEString::Assign(const char* text, int n)
{
    if (!m_pBuffer) m_pBuffer = new (std::nothrow) EString::_Buffer;
    if (!m_pBuffer)
    {
        Refresh();
        return;
    }
    // A positive n is taken as given, 0 bytes included; otherwise the text is measured, and null
    // counts as empty.
    const int length = !text ? 0 : (n > 0 ? n : static_cast<int>(std::strlen(text)));
    if (length <= 0)
        m_pBuffer->FreeBlock();
    else
        m_pBuffer->SetBytes(text, length);
    Refresh();
}

CEString CEString::Mid(int start, int end) const
{
    CEString result;
    const int length = m_nLength;
    if (start > length) return result;
    if (start < 0) start += length;
    if (start < 0) start = 0; // a start before the text begins at its first byte
    // Makes end exclusive: in "abcdef", (1, -2) becomes 1 to -2 + 7 = 5 and gives 4 bytes, "bcde",
    // while -1 reaches through the last byte.
    if (end < 0) end += length + 1;
    if (end > length) end = length;
    const int count = end - start;
    if (count < 1) return result;
    result.Assign(m_pData + start, count);
    return result;
}

int CEString::LastBackslash() const
{
    for (int i = m_nLength - 1; i >= 0; --i)
    {
        if (m_pData[i] == '\\') return i;
    }
    return -1;
}

void CEString::Refresh()
{
    m_pData = m_pBuffer ? m_pBuffer->pData : nullptr;
    m_nLength = m_pBuffer ? m_pBuffer->nLength : 0;
}

void CEString::Release()
{
    if (m_pBuffer)
    {
        // nShare counts the holders beyond the first: with two holders it is 1, the first release
        // lowers it to 0 and the second deletes the buffer.
        if (m_pBuffer->nShare > 0)
            --m_pBuffer->nShare;
        else
            delete m_pBuffer;
    }
    m_pBuffer = nullptr;
    m_pData = nullptr;
    m_nLength = 0;
}

CEStringPtr::CEStringPtr(EString::_Buffer* buffer)
{
    m_pBuffer = buffer;
    // Counts this object as a further holder, so the buffer outlives whichever holder calls
    // Release first.
    if (m_pBuffer) ++m_pBuffer->nShare;
    Refresh();
}
