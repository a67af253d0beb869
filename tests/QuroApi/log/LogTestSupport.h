#pragma once
// The log tests' fixture: the process log opened on a fresh folder, and ways to read back what
// reached the file.

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "FileBytes.h"
#include "ScratchFolder.h"
#include "log/QuroLog.h"
#include "platform/FileSystem.h"
#include "platform/Module.h"

// The lines of a file's bytes, each without its CR LF; a last piece without CR LF is kept.
std::vector<std::string> SplitCrLf(const std::string& bytes);

// A line straight through WriteV (class name and negative line numbers included).
void WriteLine(unsigned level, const char* className, const char* function, int line, const char* format, ...)
    QURO_PRINTF(5, 6);

// The probe library where Open would find it; removed again by the destructor.
class ProbeLibraryInPlace
{
public:
    ProbeLibraryInPlace();
    ~ProbeLibraryInPlace();
    bool Placed() const { return m_placed; }
    static std::string PlacedPath();
    static void RemoveStale();

private:
    bool m_placed = false;
};

class LogFileTest : public testing::Test
{
protected:
    LogFileTest() : m_folder("logtest") {}
    void SetUp() override;
    void TearDown() override;

    static CQuroLog& Log() { return CQuroLog::Instance(); }
    std::string LogPath() const { return m_folder.File("QuroLog.log"); }
    std::string ReadLog() const { return ReadFileBytes(LogPath()); }
    // Reopens the log on the scratch folder with another size limit.
    void Reopen(int64_t sizeLimit);

    ScratchFolder m_folder;
};
