#pragma once
// Test inputs copied into heap buffers of exactly their size, so that the sanitizer reports
// any read behind the last byte.

#include <cstring>
#include <memory>
#include <string>

class ExactBytes
{
public:
    explicit ExactBytes(const std::string& bytes)
        : m_nSize(static_cast<int>(bytes.size())), m_pData(new char[bytes.size() ? bytes.size() : 1])
    {
        std::memcpy(m_pData.get(), bytes.data(), bytes.size());
    }
    const char* Data() const { return m_pData.get(); }
    int Size() const { return m_nSize; }

private:
    int m_nSize;
    std::unique_ptr<char[]> m_pData;
};
