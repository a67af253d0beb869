#pragma once
// Messages written out by hand for the tests: the 52 head characters and the items, spelled
// with printf rather than with the encoder under test.

#include <cstdint>
#include <cstdio>
#include <string>

inline std::string WireHead(uint32_t command, int32_t bodyLength, int32_t itemCount)
{
    char text[64];
    std::snprintf(text, sizeof text, "01%08X%010X%06X%016X%08X%02X", static_cast<unsigned>(command), 0u, 0u,
                  0u, static_cast<unsigned>(bodyLength), static_cast<unsigned>(itemCount));
    return text;
}

inline std::string WireItem(const std::string& bytes)
{
    char length[16];
    std::snprintf(length, sizeof length, "%08X", static_cast<unsigned>(bytes.size()));
    return length + bytes;
}

// A whole message with the given items.
inline std::string WireMessage(uint32_t command, const std::string& item1 = "", const std::string& item2 = "")
{
    std::string body;
    int count = 0;
    if (!item1.empty())
    {
        body += WireItem(item1);
        ++count;
    }
    if (!item2.empty())
    {
        body += WireItem(item2);
        ++count;
    }
    return WireHead(command, static_cast<int32_t>(body.size()), count) + body;
}
