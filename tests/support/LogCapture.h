#pragma once
// Opens the log gate into memory for the life of the object, so tests can see which lines a
// piece of code wrote (level, function and the formatted message).

#include <mutex>
#include <string>
#include <vector>

struct CapturedLine
{
    unsigned level;
    std::string function;
    std::string message;
};

class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<CapturedLine> Lines() const;
    // True when some line's message equals text exactly.
    bool Has(const std::string& text) const;
    // True when some line's message contains text.
    bool Contains(const std::string& text) const;
    void Clear();
};
