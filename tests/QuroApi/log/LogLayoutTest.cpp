// The line layout, byte for byte: time stamp, function column, line number, module column,
// process and thread ids, level mark, message, CR LF.

#include "LogTestSupport.h"

#include <cctype>
#include <cstdio>
#include <ctime>

#include "platform/LocalTime.h"
#include "platform/Module.h"
#include "platform/Process.h"

namespace
{
// The result is 15 characters, such as "20240305 140709": eight for the date, a blank and six for
// the time. tm_year counts from 1900 and tm_mon from 0, hence the two corrections.
std::string Stamp(int64_t seconds)
{
    std::tm local{};
    platform::ToLocalTime(seconds, local);
    char text[64];
    std::snprintf(text, sizeof text, "%04d%02d%02d %02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

// Gives 17 characters, two eight-digit hexadecimal numbers and a slash, the length of the
// placeholder it replaces in the expected line. It reads the id of the calling thread, so it
// matches a log line only when called on the thread that wrote that line.
std::string Ids()
{
    char text[32];
    std::snprintf(text, sizeof text, "%08lX/%08lX", static_cast<unsigned long>(platform::ProcessId()),
                  static_cast<unsigned long>(platform::ThreadId()));
    return text;
}

// The text between the first "[" after the function column and its "]".
std::string ModuleBracket(const std::string& line)
{
    // If there is no "[", the second search starts at npos and finds nothing either. Both failures
    // give "?", which cannot be mistaken for the blanks of an empty module name.
    const size_t open = line.find('[');
    const size_t close = line.find(']', open);
    return open == std::string::npos || close == std::string::npos ? "?"
                                                                   : line.substr(open + 1, close - open - 1);
}
} // namespace

TEST_F(LogFileTest, LeveledLineMatchesTheDocumentedExample)
{
    // Fixes the module column, which would otherwise show the name of the test binary. TearDown
    // takes the override away again.
    Log().SetModuleFileOverride(m_folder.File("OrvSock.dll"));
    // The clock can move to the next second while the line is written, so the stamp may match the
    // time read before the call or the one read after it.
    const int64_t before = platform::CurrentSeconds();
    LogWrite(LOG_ERROR, __FILE__, "CHTTPClient::RequestPost", 513, "HTTP QueryInfo Fail : %d", 12002);
    const int64_t after = platform::CurrentSeconds();

    const std::string bytes = ReadLog();
    ASSERT_GE(bytes.size(), 15u);
    const std::string stamp = bytes.substr(0, 15);
    EXPECT_TRUE(stamp == Stamp(before) || stamp == Stamp(after)) << stamp;

    // The function column holds a blank, the 24 characters of the name and "()", 27 in all, padded
    // on the left to 30. With the blank that follows the comma this makes five blanks before the
    // name. The line number is padded to four characters and the module name to twelve.
    std::string expected = "YYYYMMDD hhmmss,     CHTTPClient::RequestPost()( 513) [     OrvSock]"
                           "[pppppppp/tttttttt][###]: HTTP QueryInfo Fail : 12002\r\n";
    expected.replace(0, 15, stamp);
    expected.replace(expected.find("pppppppp/tttttttt"), 17, Ids());
    EXPECT_EQ(expected, bytes);
}

TEST_F(LogFileTest, LevelMarks)
{
    // Just levels 2 and 3 have a visible mark here. The others, 77 included, must show three
    // blanks of the same width, so the message starts at the same place after the bracket.
    const struct
    {
        unsigned level;
        const char* mark;
    } cases[] = {{1, "[   ]: "}, {2, "[___]: "}, {3, "[###]: "}, {4, "[   ]: "}, {77, "[   ]: "}};
    for (const auto& c : cases)
        LogWrite(c.level, __FILE__, "C::F", 1, "level %u", c.level);
    const std::vector<std::string> lines = SplitCrLf(ReadLog());
    ASSERT_EQ(std::size(cases), lines.size());
    for (size_t i = 0; i < lines.size(); ++i)
    {
        const std::string tail = std::string(cases[i].mark) + "level " + std::to_string(cases[i].level);
        // Without this check a short line would make the subtraction below wrap around, and substr
        // would throw instead of reporting a failed expectation.
        ASSERT_GE(lines[i].size(), tail.size());
        EXPECT_EQ(tail, lines[i].substr(lines[i].size() - tail.size())) << lines[i];
    }
}

TEST_F(LogFileTest, FunctionColumnShowsTheLastThirtyCharacters)
{
    // The column is built as a blank, the name and "()", and its last 30 characters are kept. For
    // these 40 digits that is 43 characters, so the first 13 go: the blank and twelve digits. The
    // 300-letter name is first cut to the blank and 254 letters, and the last 30 of those are the
    // letters 224 to 253.
    const std::string digits = "0123456789012345678901234567890123456789";
    std::string huge;
    for (int i = 0; i < 300; ++i)
        huge += static_cast<char>('a' + i % 26);
    const struct
    {
        std::string name;
        std::string column; // what the column shows before padding to 30
    } cases[] = {
        {"", " ()"},
        {"CPollClient::Receive", " CPollClient::Receive()"},
        {std::string(27, 'n'), " " + std::string(27, 'n') + "()"}, // exactly 30: blank kept
        {std::string(28, 'n'), std::string(28, 'n') + "()"},       // 31: blank lost
        {digits, digits.substr(12) + "()"},                        // the name's head lost
        // Longer than the 256-byte buffer: cut to 255 bytes first, so "()" is gone too.
        {huge, huge.substr(224, 30)},
    };
    for (const auto& c : cases)
    {
        LogWrite(LOG_TRACE, __FILE__, c.name.c_str(), 7, "x");
        const std::vector<std::string> lines = SplitCrLf(ReadLog());
        ASSERT_EQ(1u, lines.size());
        const std::string& line = lines[0];
        // 17 stands for the stamp and the comma with its blank, 30 for the column and 6 for the
        // line number in its parentheses. The comparison starts at 15, right after the stamp, and
        // also takes in the blank and "[" that follow.
        ASSERT_GE(line.size(), 17u + 30 + 6);
        EXPECT_EQ(", " + std::string(30 - c.column.size(), ' ') + c.column + "(   7) [",
                  line.substr(15, 2 + 30 + 8))
            << c.name;
        // The next write creates the file again, so each round reads back a single line.
        platform::RemoveFile(LogPath().c_str());
    }
}

TEST_F(LogFileTest, ClassNameAndNegativeLineForms)
{
    Log().SetModuleFileOverride(m_folder.File("OrvSock.dll"));
    WriteLine(LOG_TRACE, "CFoo", "Bar", 12345, "with class");
    WriteLine(LOG_TRACE, "CFoo", "Bar", -1, "no column");
    WriteLine(LOG_TRACE, nullptr, "Baz", 0, "line zero");
    WriteLine(LOG_TRACE, nullptr, "Baz", 9999, "four digits");
    const std::vector<std::string> lines = SplitCrLf(ReadLog());
    ASSERT_EQ(4u, lines.size());
    // " CFoo Bar()" is 11 characters, which leaves 19 blanks of padding. The line number 12345 is
    // wider than its four places and pushes the rest one character to the right, which is why the
    // offset check at the end starts with the second line.
    const std::string withClass = ", " + std::string(19, ' ') + " CFoo Bar()(12345) [     OrvSock][";
    EXPECT_EQ(withClass, lines[0].substr(15, withClass.size()));
    // A negative line number hides both the function and the number. Blanks take their place: 31
    // for the column and the blank after it, and 6 for the parentheses, so the module bracket does
    // not move.
    const std::string noColumn = ", " + std::string(31 + 6, ' ') + "[     OrvSock][";
    EXPECT_EQ(noColumn, lines[1].substr(15, noColumn.size()));
    // The module bracket stands 39 characters after the comma whether or not a column is shown.
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_EQ(39u, lines[i].find('[') - lines[i].find(',')) << lines[i];
}

TEST_F(LogFileTest, ModuleColumnIsTheFileNameWithoutExtension)
{
    const std::string sep(1, platform::PathSeparator());
    // Names are padded on the left to 12 characters and cut at 15, so the 14 characters of
    // "orvsock-listen" stay as they are. The folder "dir.d" has a dot to show that the extension
    // is looked for in the file name alone. A path without a separator gives twelve blanks.
    const struct
    {
        std::string path;
        std::string bracket;
    } cases[] = {
        {m_folder.File("OrvSock.dll"), "     OrvSock"},
        {m_folder.File("OrvSock.so"), "     OrvSock"},
        {m_folder.File("orvsock-listen"), "orvsock-listen"},
        {m_folder.File("ABCDEFGHIJKLMNOPQRST.dll"), "ABCDEFGHIJKLMNO"}, // cut to 15
        {sep + "dir.d" + sep + "plain", "       plain"},
        {"OrvSock.dll", "            "}, // no separator: no name
    };
    for (const auto& c : cases)
    {
        Log().SetModuleFileOverride(c.path);
        LogWrite(LOG_TRACE, __FILE__, "F", 1, "m");
        const std::vector<std::string> lines = SplitCrLf(ReadLog());
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ(c.bracket, ModuleBracket(lines[0])) << c.path;
        platform::RemoveFile(LogPath().c_str());
    }
    // The platform's own module file: this test binary.
    Log().SetModuleFileOverride("");
    // An empty override brings back the platform's own path. The expected name has 13 characters
    // and so fits below the cut at 15.
    LogWrite(LOG_TRACE, __FILE__, "F", 1, "m");
    EXPECT_NE(std::string::npos, ModuleBracket(ReadLog()).find("test_quro_log"));
}

TEST_F(LogFileTest, RawAndPrintedTextHasNoPrefix)
{
    const struct
    {
        const char* format;
        const char* value;
        std::string file;
    } cases[] = {
        {"MEM FAIL[%s]", "10", "MEM FAIL[10]\r\n"},
        {"%s", "ends with a line feed\n", "ends with a line feed\r\n"}, // no second one
        {"%s", "two\nlines", "two\r\nlines\r\n"},                       // every LF is stored as CR LF
        {"%s", "", ""},                                                 // empty: nothing written
    };
    for (const auto& c : cases)
    {
        QLOG_RAW("C::F", c.format, c.value);
        EXPECT_EQ(c.file, ReadLog()) << c.format << " " << c.value;
        platform::RemoveFile(LogPath().c_str());
    }
    // Print must give the same bytes as QLOG_RAW for the same table, including the line feed that
    // is added just when the text lacks one.
    for (const auto& c : cases)
    {
        Log().Print(c.format, c.value);
        EXPECT_EQ(c.file, ReadLog()) << "Print " << c.format << " " << c.value;
        platform::RemoveFile(LogPath().c_str());
    }
}

// The limit counts the line before its end is added: 20478 bytes of text and CR LF make 20480 in
// the file. For a leveled line the prefix counts too, so fewer bytes of the message fit, yet the
// total stays the same.
TEST_F(LogFileTest, LongMessagesAreCutAt20478Bytes)
{
    const std::string message(30000, 'x');
    QLOG_RAW("C::F", "%s", message.c_str());
    EXPECT_EQ(std::string(20478, 'x') + "\r\n", ReadLog());
    platform::RemoveFile(LogPath().c_str());

    LogWrite(LOG_ERROR, __FILE__, "C::F", 1, "%s", message.c_str());
    const std::string bytes = ReadLog();
    ASSERT_EQ(20478u + 2, bytes.size());
    EXPECT_EQ("xx\r\n", bytes.substr(bytes.size() - 4));
    EXPECT_EQ("[###]: x", bytes.substr(bytes.find("[###]"), 8));

    // A message that exactly fills the line keeps every byte and still gets its line feed.
    platform::RemoveFile(LogPath().c_str());
    // This is the boundary case: 20478 bytes need no cut, and the line end must not cost the last
    // one.
    QLOG_RAW("C::F", "%s", message.substr(0, 20478).c_str());
    EXPECT_EQ(20478u + 2, ReadLog().size());
}

TEST_F(LogFileTest, KoreanTextIsStoredAsCp949Bytes)
{
    // The expected text is spelled as byte values, so the check does not depend on the encoding of
    // this source. Each of the five Korean syllables takes two bytes in the file.
    QLOG(LOG_TRACE, "COrvSockApp::SvcStop", "SOCKET.DLL 서비스 종료");
    const std::string bytes = ReadLog();
    // 서비스 종료 in code page 949.
    const std::string cp949 = "SOCKET.DLL \xBC\xAD\xBA\xF1\xBD\xBA \xC1\xBE\xB7\xE1\r\n";
    ASSERT_GE(bytes.size(), cp949.size());
    EXPECT_EQ(cp949, bytes.substr(bytes.size() - cp949.size()));
}
