// Text from outside as the log shows it: one line, whatever bytes came.

#include "log/LogEntry.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
TEST(EscapeForLog, ControlBytesAreShownEscapedAndTheRestAsItCame)
{
    struct Case
    {
        std::string text;
        std::string shown;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"", ""},
        {"127.0.0.1\r\nFAKE LINE", "127.0.0.1\\r\\nFAKE LINE"},
        {"a\tb", "a\\tb"},
        {"\n", "\\n"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x01\x1b[2J\x1f\x7f", "\\x01\\x1B[2J\\x1F\\x7F"},
        {" ~!\\\"", " ~!\\\""},                                   // printable ASCII, the backslash too
        {"\xC8\xAB\xB1\xE6\xB5\xBF", "\xC8\xAB\xB1\xE6\xB5\xBF"}, // CP949 text is kept
        {"\x80\xFF", "\x80\xFF"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(EscapeForLog(c.text.data(), c.text.size()), c.shown) << c.shown;
        if (c.text.find('\0') == std::string::npos)
        {
            EXPECT_EQ(EscapeForLog(c.text.c_str()), c.shown) << c.shown;
        }
    }
    EXPECT_EQ(EscapeForLog(nullptr), "");
    EXPECT_EQ(EscapeForLog(nullptr, 5), "");
}
} // namespace
