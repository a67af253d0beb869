#pragma once
// CAceFile: a read-side file over a buffered runtime-library stream, with the file status taken
// at Open and the null-file mode of "QURONULL".

#include <cstdint>
#include <cstdio>
#include <memory>

#include "platform/FileSystem.h"
#include "util/AceStr.h"

class CAceFile
{
public:
    CAceFile() = default;
    CAceFile(const CAceFile&) = delete;
    CAceFile& operator=(const CAceFile&) = delete;
    virtual ~CAceFile();

    // Opens path for reading in text mode (CR LF read as LF). The null file opens without a
    // stream. 1 or 0; a previously open file is closed first.
    int Open(const char* path);
    // Closes an open stream and opens the name again with the runtime mode string. 1 or 0.
    int Reopen(const char* mode);
    // The whole content as a zero-terminated block and its strlen, or null (null file, no
    // stream, a recorded size of 0 or above 1000000000 bytes, no memory).
    std::unique_ptr<char[]> ReadAll(int& length);
    // Flushes and closes the stream; the name and status stay.
    void Close();

    const CAceStr& Name() const { return m_strName; }
    const platform::PathStatus& Status() const { return m_status; }
    int IsNullFile() const { return m_nNullFile; }
    bool IsOpen() const { return m_pStream != nullptr; }

private:
    std::FILE* m_pStream = nullptr;
    CAceStr m_strName;
    platform::PathStatus m_status;
    int32_t m_nNullFile = 0;
    bool m_bTextMode = false;
};
