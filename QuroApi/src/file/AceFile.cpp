/*
 * Reads a whole file into memory through a C stream. Open records the name and status, then leaves
 * the opening to Reopen; ReadAll sizes its block from that recorded status, not from the stream.
 */
#include "file/AceFile.h"

#include "file/FileFunctions.h"
#include "util/TextFunctions.h"

#include <cstring>
#include <new>

namespace
{
constexpr int64_t kMaxReadSize = 1000000000;
}

CAceFile::~CAceFile()
{
    Close();
}

void CAceFile::Close()
{
    if (m_pStream)
    {
        std::fflush(m_pStream);
        std::fclose(m_pStream);
        m_pStream = nullptr;
    }
}

int CAceFile::Open(const char* path)
{
    // A reused object must not read the previous file's stream or keep its null-file mode.
    Close();
    m_nNullFile = 0;
    m_status = platform::PathStatus();

    if (path)
        m_strName = path;
    else
        m_strName = CAceStr("");
    if (m_strName.IsEmpty()) return 0;
    // Tested before QueryPath, since this name needs no file on disk.
    if (EqualsNoCase(m_strName.Data(), kNullFileName, 0))
    {
        m_nNullFile = 1;
        return 1;
    }
    if (!platform::QueryPath(m_strName.Data(), m_status)) return 0;
    return Reopen("rt");
}

int CAceFile::Reopen(const char* mode)
{
    Close();
    if (m_strName.IsEmpty() || !mode) return 0;
    // The status from Open is not refreshed here, so ReadAll still reads a file that has grown
    // since only up to its old size.
    m_pStream = std::fopen(m_strName.Data(), mode);
    if (!m_pStream) return 0;
    m_bTextMode = std::strchr(mode, 'b') == nullptr;
    std::fseek(m_pStream, 0, SEEK_SET);
    return 1;
}

std::unique_ptr<char[]> CAceFile::ReadAll(int& length)
{
    length = 0;
    if (m_nNullFile || !m_pStream) return nullptr;
    const int64_t size = m_status.size;
    // The upper bound also keeps the length within int.
    if (size <= 0 || size > kMaxReadSize) return nullptr;
    std::unique_ptr<char[]> block(new (std::nothrow) char[static_cast<size_t>(size) + 1]);
    if (!block) return nullptr;
    std::memset(block.get(), 0, static_cast<size_t>(size) + 1);
    if (!std::feof(m_pStream))
    {
        // Text mode can give fewer bytes than it read: the bytes past the count are stale.
        const size_t n = platform::ReadStream(m_pStream, block.get(), static_cast<size_t>(size), m_bTextMode);
        block[n] = 0;
    }
    // strlen stops at the first zero byte: "ab", a zero and "cd" give 2.
    length = static_cast<int>(std::strlen(block.get()));
    return block;
}
