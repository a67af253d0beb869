#pragma once
// CAceStr: a growable zero-terminated byte buffer with a length and a capacity (never below 10
// once a block exists), for HTTP bodies, URL parts, XML texts and paths.

#include <cstdint>

// Root object with three overridable no-op operations.
class AObject
{
public:
    virtual ~AObject() = default;
    virtual void Debug(int) {}
    virtual void Clear() {}
    virtual int Check() { return 0; }
};

class CAceStr : public AObject
{
public:
    CAceStr() = default;
    CAceStr(const char* text);         // null: no block; otherwise a copy (even "" gets a block)
    CAceStr(const char* bytes, int n); // n bytes verbatim; n <= 0: empty with a block; null: no block
    CAceStr(const CAceStr& other);
    CAceStr(CAceStr&& other) noexcept;
    CAceStr& operator=(const char* text);
    CAceStr& operator=(const CAceStr& other);
    CAceStr& operator=(CAceStr&& other) noexcept;
    ~CAceStr() override;

    // Appends n bytes (copied verbatim, 0 bytes included).
    CAceStr& Append(const char* bytes, int n);
    CAceStr& Append(const char* text);

    // Makes room for size bytes (capacity at least 10); see the class notes. 1 or 0.
    int Malloc(int size, int keep);

    CAceStr Trim() const;
    CAceStr Mid(int start, int end) const;
    int Find(const char* pattern, int n, int from) const;
    static bool Equals(const CAceStr& a, const CAceStr& b);

    void Debug(int indent) override;
    void Clear() override; // frees the block
    char* GetBuffer() const { return m_pBuf; }

    // The text, never null (an empty text when there is no block), and its length in bytes.
    const char* Data() const { return m_pBuf ? m_pBuf : ""; }
    int Length() const { return m_nLength; }
    int Capacity() const { return m_nCapacity; }
    bool IsEmpty() const { return m_nLength <= 0; }

private:
    void AssignBytes(const char* bytes, int n);

    char* m_pBuf = nullptr;
    int32_t m_nLength = 0;
    int32_t m_nCapacity = 0;
};
