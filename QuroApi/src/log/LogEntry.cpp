#include "log/LogEntry.h"

#include <atomic>
#include <cstring>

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
    LogSink sink = g_sink.load(std::memory_order_acquire);
    if (!sink) return;
    va_list args;
    va_start(args, format);
    sink(level, function, line, format, args);
    va_end(args);
}

void LogRaw(const char*, const char* function, int line, const char* format, ...)
{
    LogSink sink = g_sink.load(std::memory_order_acquire);
    if (!sink) return;
    va_list args;
    va_start(args, format);
    sink(LOG_RAW, function, line, format, args);
    va_end(args);
}

std::string EscapeForLog(const char* text, size_t length)
{
    std::string out;
    if (!text) return out;
    out.reserve(length);
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < length; ++i)
    {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != 0x7F)
        {
            out += static_cast<char>(c);
            continue;
        }
        out += '\\';
        switch (c)
        {
        case '\r':
            out += 'r';
            break;
        case '\n':
            out += 'n';
            break;
        case '\t':
            out += 't';
            break;
        default:
            out += 'x';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
            break;
        }
    }
    return out;
}

std::string EscapeForLog(const char* text)
{
    return text ? EscapeForLog(text, std::strlen(text)) : std::string();
}
