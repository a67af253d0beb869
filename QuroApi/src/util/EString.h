#pragma once
// CEString: a small handle onto a share-counted text buffer, for short texts (names, paths,
// formatted and log texts, string-list elements, time texts).

#include <cstdint>

#include "log/LogEntry.h"

namespace EString
{
// A separately allocated text buffer. The block has capacity + 1 bytes; the byte after the
// content is always 0. nShare counts the handles beyond the first (0: one owner). Not atomic:
// every handle on one buffer belongs to one thread.
struct _Buffer
{
    char* pData = nullptr;
    int32_t nLength = 0;
    int32_t nCapacity = 0;
    int32_t nShare = 0;

    ~_Buffer();
    void SetBytes(const char* bytes, int n);
    void AppendBytes(const char* bytes, int n);
    void AppendChar(char c);
    void AppendDecimal(int64_t value, int width);
    void FreeBlock(); // frees the block: no data, length and capacity 0
};
} // namespace EString

class CEString
{
public:
    CEString() = default;
    CEString(const CEString& other); // deep copy: buffers are never shared by copying
    CEString(CEString&& other) noexcept;
    CEString& operator=(const CEString& other);
    CEString& operator=(CEString&& other) noexcept;
    // printf-style formatting into a new buffer.
    explicit CEString(const char* format, ...) QURO_PRINTF(2, 3);
    // The plain decimal form of value.
    explicit CEString(int64_t value);
    virtual ~CEString();

    // n > 0: the first n bytes of text; n <= 0: its strlen. Null or empty text empties the buffer.
    void Assign(const char* text, int n);
    CEString Mid(int start, int end) const;
    int LastBackslash() const;

    // The text, never null (an empty text when there is no buffer), and its length in bytes.
    const char* Data() const { return m_pData ? m_pData : ""; }
    int Length() const { return m_nLength; }
    bool IsEmpty() const { return m_nLength <= 0; }
    EString::_Buffer* Buffer() const { return m_pBuffer; }

protected:
    void Refresh(); // copies the buffer's data and length into the handle
    void Release(); // drops this handle's share of the buffer

    char* m_pData = nullptr;
    int32_t m_nLength = 0;
    EString::_Buffer* m_pBuffer = nullptr;
};

// A handle sharing a buffer that another owner holds (a string-list element); raises its
// share count for as long as it lives. Writing through it changes the shared buffer.
class CEStringPtr : public CEString
{
public:
    explicit CEStringPtr(EString::_Buffer* buffer);
    CEStringPtr(const CEStringPtr&) = delete;
    CEStringPtr& operator=(const CEStringPtr&) = delete;
    ~CEStringPtr() override = default;
};
