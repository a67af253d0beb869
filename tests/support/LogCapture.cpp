/*
 * Collects log lines in one list shared by the whole process. Construction empties the list and
 * installs the sink, destruction removes the sink, and the queries search a copy taken under the
 * lock.
 */
#include "LogCapture.h"

#include <cstdio>

#include "log/LogEntry.h"

namespace
{
std::mutex g_lock;
std::vector<CapturedLine> g_lines;

void Capture(unsigned level, const char* function, int, const char* format, va_list args)
{
    char text[20480];
    // Formatting into the local buffer needs no lock; a message over 20479 characters is cut
    // there.
    std::vsnprintf(text, sizeof text, format, args);
    std::lock_guard<std::mutex> guard(g_lock);
    g_lines.push_back({level, function ? function : "", text});
}
} // namespace

LogCapture::LogCapture()
{
    Clear();
    LogSetSink(&Capture);
}

LogCapture::~LogCapture()
{
    LogSetSink(nullptr);
}

std::vector<CapturedLine> LogCapture::Lines() const
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_lines;
}

bool LogCapture::Has(const std::string& text) const
{
    // Lines() returns a copy, so the lock is free again while the messages are compared.
    for (const CapturedLine& line : Lines())
        if (line.message == text)
            return true;
    return false;
}

bool LogCapture::Contains(const std::string& text) const
{
    for (const CapturedLine& line : Lines())
        if (line.message.find(text) != std::string::npos)
            return true;
    return false;
}

void LogCapture::Clear()
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_lines.clear();
}
