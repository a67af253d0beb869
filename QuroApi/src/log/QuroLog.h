#pragma once
// The process log: one file beside the module that every thread and every process using the
// library appends to, one line at a time under the system-wide lock "QURO_LOG_LOCK", cut over
// to numbered backups at a size limit. The log entry points hand their lines here once the log
// is open.

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>

#include "log/LogEntry.h"
#include "platform/FileSystem.h"
#include "platform/NamedLock.h"
#include "platform/ProbeLibrary.h"
#include "util/EString.h"

class CQuroLog
{
public:
    // Line buffer and the most text a line carries (room stays for a line feed and a 0).
    static constexpr int kLineBuffer = 20480;
    static constexpr int kMaxLineText = 20478;
    static constexpr uint32_t kLockWaitMs = 5;
    static constexpr int64_t kDefaultSizeLimit = 10485760;
    static constexpr int kBackups = 10;

    CQuroLog();
    virtual ~CQuroLog();
    CQuroLog(const CQuroLog&) = delete;
    CQuroLog& operator=(const CQuroLog&) = delete;

    // Opens the log on directory + separator + name + ".log". 1 on success, 0 on failure; in
    // both cases the log counts as open afterwards and installs itself behind the entry points.
    virtual int Open(const char* directory, const char* name, int fileOutput, int64_t sizeLimit);
    // Closes the gate and lets go of the probe library: the platform's result of that, else 0.
    virtual int Close();
    // Formats one line (see the layout in QuroLog.cpp) and appends it when file output is on.
    virtual void WriteV(unsigned level, const char* className, const char* function, int line,
                        const char* format, va_list args);
    // Appends formatted text without prefix, lock or retry.
    virtual void Print(const char* format, ...) QURO_PRINTF(2, 3);
    // Moves the file to backup 1 (and older backups one number up) once it reaches the limit.
    virtual void CheckRotate();

    int IsOpen() const { return m_bOpen.load(std::memory_order_acquire); }
    int IsFileOutput() const { return m_bFileOutput.load(std::memory_order_acquire); }
    std::string FilePath() const;

    // Takes the lock for at most 5 ms and writes the line, or drops it. When the system-wide
    // lock cannot be made at all, the line is written under a lock of this process only.
    void WriteLocked(unsigned level, const char* function, int line, const char* format, va_list args);

    // Replaces the module file name that the module column is taken from (tests); empty
    // restores the platform's.
    void SetModuleFileOverride(const std::string& path);

    // The one process log.
    static CQuroLog& Instance();

private:
    // Appends bytes to path, each line feed stored as CR LF; opens attempts times at most. False
    // when the file there is refused (see platform::OpenForAppend): then it is left alone.
    bool AppendToFile(const std::string& path, const char* bytes, int n, int attempts);
    // Says once, on the standard error stream, that the file at path is not written and why:
    // the log itself cannot carry that line.
    void ReportRefusal(const std::string& path, platform::FileRefusal refusal);
    std::string ModuleColumnSource() const;

    CEString m_strDirectory;
    CEString m_strFilePath;
    std::atomic<int32_t> m_bFileOutput{0};
    int64_t m_nSizeLimit = 0;
    platform::SystemLock m_lock;
    std::atomic<int32_t> m_bOpen{0};

    // The probe library while it is held (see Open).
    platform::ProbeLibrary m_probe;
    // Guards the strings, the size limit and the override, which Open changes while other
    // threads may be writing.
    mutable std::mutex m_config;
    std::string m_moduleOverride;
    // Set once a refused file was reported; cleared by Open.
    std::atomic<int32_t> m_bRefusalReported{0};
    // Writers of this process while no system-wide lock can be made at all (see WriteLocked).
    std::mutex m_unlockedWriters;
};

// Opens the process log in directory as "QuroLog.log" with a 10 MiB limit; Open's result.
int LogOpen(const char* directory);

// Creates every missing folder of an absolute path (drive form "C:\a\b" on Windows, "/a/b" on
// Linux). 1 when the whole path exists afterwards as folders, else 0.
int MakeDirectoryTree(const char* path);
