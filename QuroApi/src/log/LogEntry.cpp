/*
 * Forwards log lines to one atomically held sink; a null sink is the closed state.
 */
#include "log/LogEntry.h"

#include <atomic>

namespace
{
std::atomic<LogSink> g_sink{nullptr};
}

void LogSetSink(LogSink sink)
{
    g_sink.store(sink, std::memory_order_release);
}

bool LogIsOpen()
{
    return g_sink.load(std::memory_order_acquire) != nullptr;
}

void LogWrite(unsigned level, const char*, const char* function, int line, const char* format, ...)
{
    // Loaded once for both test and call, so a concurrent LogSetSink(nullptr) cannot turn the call
    // into a null one.
    LogSink sink = g_sink.load(std::memory_order_acquire);
    if (!sink)
        return;
    va_list args;
    va_start(args, format);
    sink(level, function, line, format, args);
    va_end(args);
}

void LogRaw(const char*, const char* function, int line, const char* format, ...)
{
    // QLOG_RAW has no gate, so this test alone stops raw lines.
    LogSink sink = g_sink.load(std::memory_order_acquire);
    if (!sink)
        return;
    va_list args;
    va_start(args, format);
    sink(LOG_RAW, function, line, format, args);
    va_end(args);
}
