#pragma once
// The two entry points into the process log and the gate in front of every leveled call.
// While the log is closed nothing is written and gated call sites evaluate no argument.

#include <cstdarg>
#include <cstddef>
#include <string>

#define QURO_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

enum : unsigned
{
    LOG_RAW = 0,   // bare message, no prefix
    LOG_TRACE = 1, // ordinary trace lines
    LOG_WARN = 2,  // unused by this library
    LOG_ERROR = 3, // failures
};

// The receiver of lines while the log is open: the process log installs itself here.
using LogSink = void (*)(unsigned level, const char* function, int line, const char* format, va_list args);

// Installs the sink and opens the gate; a null sink closes it again.
void LogSetSink(LogSink sink);

// The log-open flag that every gated call site tests first.
bool LogIsOpen();

void LogWrite(unsigned level, const char* file, const char* function, int line, const char* format, ...)
    QURO_PRINTF(5, 6);
void LogRaw(const char* file, const char* function, int line, const char* format, ...) QURO_PRINTF(4, 5);

// Text from outside (a reply, a server, a host name) as one log line can carry it: CR, LF and TAB
// as \r, \n and \t, every other control byte (below 0x20, and 0x7F) as \xNN; all other bytes
// as they are, so that printable and Korean text reads as it came. Null gives "".
std::string EscapeForLog(const char* text, size_t length);
std::string EscapeForLog(const char* text);

// A gated leveled line: QLOG(LOG_ERROR, "CBMData::CopyTo", "MSG_BODY SIZE Faile[%ld, %ld]", a, b).
#define QLOG(level, function, ...)                                                                           \
    do                                                                                                       \
    {                                                                                                        \
        if (LogIsOpen()) LogWrite(level, __FILE__, function, __LINE__, __VA_ARGS__);                         \
    } while (0)

// A raw line: the bare message and a line feed.
#define QLOG_RAW(function, ...) LogRaw(__FILE__, function, __LINE__, __VA_ARGS__)
