#include "log/QuroLog.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "platform/FileSystem.h"
#include "platform/LocalTime.h"
#include "platform/Module.h"
#include "platform/Process.h"
#include "util/StringList.h"

namespace
{
constexpr int kFunctionBuffer = 256;
constexpr int kFunctionColumn = 30;
constexpr size_t kModuleColumn = 15;

// Lines from the entry points go to the one process log. A line that cannot be built (no
// memory for its texts) is skipped: the log never fails its caller.
void ProcessSink(unsigned level, const char* function, int line, const char* format, va_list args)
{
    try
    {
        CQuroLog::Instance().WriteLocked(level, function, line, format, args);
    }
    catch (...)
    {
    }
}

const char* LevelMark(unsigned level)
{
    switch (level)
    {
    case 2:
        return "___";
    case 3:
        return "###";
    default:
        return "   ";
    }
}

// The module column: the file name after the last separator, without its extension (".dll" on
// Windows, ".so" on Linux), cut to 15 characters. Empty when the path has no separator.
std::string ModuleColumn(const std::string& modulePath)
{
    const size_t slash = modulePath.rfind(platform::PathSeparator());
    if (slash == std::string::npos) return std::string();
    std::string name = modulePath.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);
    if (name.size() > kModuleColumn) name.resize(kModuleColumn);
    return name;
}

// The function column: the last 30 characters of " function()" (or " class function()"),
// formatted into 256 bytes; a longer text is cut to 255 bytes first.
void FunctionColumn(const char* className, const char* function, char (&column)[kFunctionColumn + 1])
{
    char text[kFunctionBuffer] = {};
    const char* name = function ? function : "";
    const int r = className ? std::snprintf(text, sizeof text, " %s %s()", className, name)
                            : std::snprintf(text, sizeof text, " %s()", name);
    int n = r < 0 ? 0 : (r < kFunctionBuffer ? r : kFunctionBuffer - 1);
    const int start = n > kFunctionColumn ? n - kFunctionColumn : 0;
    std::memcpy(column, text + start, static_cast<size_t>(n - start));
    column[n - start] = 0;
}

int FormatTimeStamp(char* out, size_t size)
{
    std::tm local{};
    if (!platform::ToLocalTime(platform::CurrentSeconds(), local))
        return std::snprintf(out, size, "%04d%02d%02d %02d%02d%02d", 0, 0, 0, 0, 0, 0);
    return std::snprintf(out, size, "%04d%02d%02d %02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                         local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

// Text formatted after the first length bytes of a line buffer, cut so that the line carries at
// most maxText bytes; then a line feed unless the line is empty or already ends with one.
int FinishLine(char* buffer, int length, int maxText, const char* format, va_list args)
{
    const int room = maxText - length;
    const int r = std::vsnprintf(buffer + length, static_cast<size_t>(room) + 1, format ? format : "", args);
    if (r < 0)
        buffer[length] = 0; // a failed conversion adds nothing rather than stray bytes
    else if (r > room)
        length = maxText;
    else
        length += r;
    if (length > 0 && buffer[length - 1] != '\n')
    {
        buffer[length++] = '\n';
        buffer[length] = 0;
    }
    return length;
}

// The process's log: made on first use and never destroyed, so that static constructors and
// destructors may log, and so may a session thread that is still running while the process
// exits and its static objects go.
CQuroLog& TheLog()
{
    alignas(CQuroLog) static unsigned char storage[sizeof(CQuroLog)];
    static CQuroLog* log = new (storage) CQuroLog;
    return *log;
}
// Made while the module loads, before any thread of it can race for it.
struct LogAtLoad
{
    LogAtLoad() { TheLog(); }
} g_logAtLoad __attribute__((init_priority(200)));
} // namespace

CQuroLog::CQuroLog() : m_lock("QURO_LOG_LOCK") {}

CQuroLog::~CQuroLog()
{
    if (this == &TheLog()) LogSetSink(nullptr);
    m_bOpen.store(0, std::memory_order_release);
    m_bFileOutput.store(0, std::memory_order_release);
}

CQuroLog& CQuroLog::Instance()
{
    return TheLog();
}

int CQuroLog::Open(const char* directory, const char* name, int fileOutput, int64_t sizeLimit)
{
    m_bFileOutput.store(0, std::memory_order_release);
    m_bRefusalReported.store(0, std::memory_order_release);
    m_bOpen.store(1, std::memory_order_release);
    if (this == &TheLog()) LogSetSink(&ProcessSink);

    // The probe library switches file output off for good. Its presence is all that counts.
    if (m_probe.Held() || m_probe.Find("QXLog.dll")) return 1;

    if (!directory || !name) return 0;
    platform::PathStatus status;
    const bool isFolder = *directory && platform::QueryPath(directory, status) && status.isDirectory;
    if (!isFolder && !MakeDirectoryTree(directory)) return 0;

    std::string path = directory;
    path += platform::PathSeparator();
    path += name;
    path += ".log";
    {
        std::lock_guard<std::mutex> guard(m_config);
        m_strDirectory.Assign(directory, 0);
        m_strFilePath.Assign(path.c_str(), static_cast<int>(path.size()));
        m_nSizeLimit = sizeLimit;
    }
    m_bFileOutput.store(fileOutput, std::memory_order_release);
    return 1;
}

int CQuroLog::Close()
{
    m_bOpen.store(0, std::memory_order_release);
    m_bFileOutput.store(0, std::memory_order_release);
    if (this == &TheLog()) LogSetSink(nullptr);
    return m_probe.Release();
}

std::string CQuroLog::FilePath() const
{
    std::lock_guard<std::mutex> guard(m_config);
    return std::string(m_strFilePath.Data(), static_cast<size_t>(m_strFilePath.Length()));
}

void CQuroLog::SetModuleFileOverride(const std::string& path)
{
    std::lock_guard<std::mutex> guard(m_config);
    m_moduleOverride = path;
}

std::string CQuroLog::ModuleColumnSource() const
{
    {
        std::lock_guard<std::mutex> guard(m_config);
        if (!m_moduleOverride.empty()) return m_moduleOverride;
    }
    return platform::ModuleFilePath();
}

void CQuroLog::WriteLocked(unsigned level, const char* function, int line, const char* format, va_list args)
{
    if (!IsOpen()) return;
    // Another writer (thread or process) that keeps the lock longer costs this line, not a wait.
    platform::SystemLockGuard guard(m_lock, kLockWaitMs);
    if (guard.Held())
    {
        WriteV(level, nullptr, function, line, format, args);
        return;
    }
    if (!m_lock.Missing()) return;
    // No system-wide lock can be made (on Linux: no folder of the user's own for its file).
    // Without these lines a start refused for that same reason would go unexplained, so they
    // are written, excluded from this process's other lines (held for one line, as the named
    // lock is), though not from other processes'.
    std::lock_guard<std::mutex> local(m_unlockedWriters);
    WriteV(level, nullptr, function, line, format, args);
}

void CQuroLog::WriteV(unsigned level, const char* className, const char* function, int line,
                      const char* format, va_list args)
{
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kLineBuffer]());
    if (!buffer) return;
    // The module and file texts take memory: a line that cannot be built is skipped, and one that
    // was written waits for a later line to rotate the file.
    try
    {
        char* text = buffer.get();
        int length = 0;
        if (level != 0)
        {
            const std::string module = ModuleColumn(ModuleColumnSource());
            char column[kFunctionColumn + 1] = {};
            if (line >= 0) FunctionColumn(className, function, column);
            length = FormatTimeStamp(text, kLineBuffer);
            const unsigned long process = platform::ProcessId();
            const unsigned long thread = platform::ThreadId();
            // Both forms put the module bracket 39 characters after the comma.
            const int r = line >= 0 ? std::snprintf(text + length, static_cast<size_t>(kLineBuffer - length),
                                                    ", %30s(%4d) [%12s][%08lX/%08lX][%3s]: ", column, line,
                                                    module.c_str(), process, thread, LevelMark(level))
                                    : std::snprintf(text + length, static_cast<size_t>(kLineBuffer - length),
                                                    ", %31s      [%12s][%08lX/%08lX][%3s]: ", column,
                                                    module.c_str(), process, thread, LevelMark(level));
            if (r > 0) length += r;
        }
        length = FinishLine(text, length, kMaxLineText, format, args);

        if (!IsFileOutput()) return;
        if (AppendToFile(FilePath(), text, length, 2)) CheckRotate();
    }
    catch (...)
    {
    }
}

void CQuroLog::Print(const char* format, ...)
{
    if (!IsOpen() || !IsFileOutput()) return;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kLineBuffer]());
    if (!buffer) return;
    va_list args;
    va_start(args, format);
    const int length = FinishLine(buffer.get(), 0, kMaxLineText, format, args);
    va_end(args);
    // Without memory for the path the line is skipped, and the rotation waits for a later one.
    try
    {
        if (AppendToFile(FilePath(), buffer.get(), length, 1)) CheckRotate();
    }
    catch (...)
    {
    }
}

bool CQuroLog::AppendToFile(const std::string& path, const char* bytes, int n, int attempts)
{
    if (path.empty()) return true;
    std::FILE* file = nullptr;
    platform::FileRefusal refusal = platform::FileRefusal::None;
    // A file made anew after a rotation keeps the permissions of the one it replaces, now the
    // first backup.
    const std::string replaced = path + ".1";
    for (int i = 0; i < attempts && !file && refusal == platform::FileRefusal::None; ++i)
        file = platform::OpenForAppend(path.c_str(), replaced.c_str(), &refusal);
    if (refusal != platform::FileRefusal::None)
    {
        ReportRefusal(path, refusal);
        return false;
    }
    if (!file) return true;
    // Binary mode with the line feeds written as CR LF, as a text-mode stream stores them on
    // Windows, so that the file is the same on every platform.
    int start = 0;
    for (int i = 0; i < n; ++i)
    {
        if (bytes[i] != '\n') continue;
        std::fwrite(bytes + start, 1, static_cast<size_t>(i - start), file);
        std::fwrite("\r\n", 1, 2, file);
        start = i + 1;
    }
    if (start < n) std::fwrite(bytes + start, 1, static_cast<size_t>(n - start), file);
    std::fflush(file);
    std::fclose(file);
    return true;
}

void CQuroLog::ReportRefusal(const std::string& path, platform::FileRefusal refusal)
{
    if (m_bRefusalReported.exchange(1, std::memory_order_acq_rel)) return;
    std::fprintf(stderr, "QuroLog: %s is not written: %s\n", path.c_str(),
                 platform::FileRefusalText(refusal));
    std::fflush(stderr);
}

void CQuroLog::CheckRotate()
{
    std::string path;
    int64_t limit = 0;
    {
        std::lock_guard<std::mutex> guard(m_config);
        path.assign(m_strFilePath.Data(), static_cast<size_t>(m_strFilePath.Length()));
        limit = m_nSizeLimit;
    }
    platform::PathStatus status;
    if (!platform::QueryPath(path.c_str(), status) || status.size < limit) return;
    // Backups 1 (newest) to 10 (oldest): each moves one number up, the oldest is dropped.
    // Failures are ignored: the file keeps growing until a later rotation succeeds.
    for (int n = kBackups - 1; n >= 1; --n)
    {
        const std::string source = path + "." + std::to_string(n);
        const std::string target = path + "." + std::to_string(n + 1);
        platform::PathStatus backup;
        if (!platform::QueryPath(source.c_str(), backup)) continue;
        platform::RemoveFile(target.c_str());
        platform::RenamePath(source.c_str(), target.c_str());
    }
    platform::RenamePath(path.c_str(), (path + ".1").c_str());
}

int LogOpen(const char* directory)
{
    return CQuroLog::Instance().Open(directory, "QuroLog", 1, CQuroLog::kDefaultSizeLimit);
}

int MakeDirectoryTree(const char* path)
{
    if (!path) return 0;
    const char separator = platform::PathSeparator();
    const int n = static_cast<int>(std::strlen(path));
    // Absolute paths only: "C:\..." where the separator is "\", "/..." where it is "/".
    const bool absolute =
        separator == '\\' ? (n > 3 && path[1] == ':' && path[2] == '\\') : (n > 1 && path[0] == '/');
    if (!absolute) return 0;
    platform::PathStatus status;
    if (platform::QueryPath(path, status)) return 1;

    CEStringList parts;
    const int count = parts.Split(path, n, &separator, 1);
    std::string prefix;
    for (int i = 0; i < count; ++i)
    {
        const EString::_Buffer* part = parts.GetAt(i);
        if (i > 0) prefix += separator;
        if (part && part->pData) prefix.append(part->pData, static_cast<size_t>(part->nLength));
        if (i == 0) continue; // the drive ("C:"), or nothing before the leading "/"
        if (!platform::QueryPath(prefix.c_str(), status))
        {
            if (!platform::MakeDirectory(prefix.c_str())) return 0;
        }
        else if (!status.isDirectory)
            return 0;
    }
    return 1;
}
