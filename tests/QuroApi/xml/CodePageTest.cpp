#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/CodePage.h"

namespace
{
std::string Convert(const std::string& utf8)
{
    // The old content shows whether the conversion replaces the output or appends to it.
    std::string out = "stale";
    EXPECT_TRUE(platform::Utf8ToAnsi(utf8.data(), utf8.size(), out)) << utf8;
    return out;
}
} // namespace

TEST(Utf8ToAnsi, GivesCodePage949Bytes)
{
    // Source literals become CP949 through the compile flag; the UTF-8 input is spelled in hex.
    EXPECT_EQ(Convert("\xED\x99\x8D\xEA\xB8\xB8\xEB\x8F\x99"), "\xC8\xAB\xB1\xE6\xB5\xBF");
    EXPECT_EQ(Convert("\xED\x99\x8D\xEA\xB8\xB8\xEB\x8F\x99"), "홍길동");
    EXPECT_EQ(Convert("ip=1.2.3.4 <a b='c'/>"), "ip=1.2.3.4 <a b='c'/>");

    std::string many;
    std::string expected;
    // Each round adds 4 input bytes and 3 output bytes, so 80,000 bytes must become 60,000 with no
    // character split or lost.
    for (int i = 0; i < 20000; ++i)
    {
        many += "\xEB\x8F\x99"
                "a";
        expected += "\xB5\xBF"
                    "a";
    }
    EXPECT_EQ(Convert(many), expected);
}

TEST(Utf8ToAnsi, ReplacesWhatCannotBeConvertedWithQuestionMarks)
{
    struct Case
    {
        const char* label;
        std::string utf8;
        std::string ansi;
    } cases[] = {
        {"lone lead byte",
         "a\xC3"
         "b",
         "a?b"},
        {"lead byte at the end", "a\xC3", "a?"},
        {"truncated three-byte sequence",
         "a\xE1\x80"
         "b",
         "a?b"},
        {"byte never used in UTF-8",
         "a\xFF"
         "b",
         "a?b"},
        {"stray continuation bytes",
         "a\x80\x80"
         "b",
         "a??b"},
        {"overlong form",
         "a\xC0\xAF"
         "b",
         "a??b"},
        {"character outside code page 949",
         "a\xC4\x80"
         "b",
         "a?b"},
        {"character beyond 16 bits: two UTF-16 units",
         "a\xF0\x9F\x98\x80"
         "b",
         "a??b"},
        {"byte-order mark",
         "\xEF\xBB\xBF"
         "b",
         "?b"},
        {"0 byte and control bytes kept",
         std::string("a\0\x7F\x01"
                     "b",
                     5),
         std::string("a\0\x7F\x01"
                     "b",
                     5)},
        {"invalid between Korean", "\xED\x99\x8D\xFE\xEB\x8F\x99", "\xC8\xAB?\xB5\xBF"},
        {"Thai, outside code page 949",
         "a\xE0\xB8\x81"
         "b",
         "a?b"},
        {"characters outside the code page in a row",
         "\xE0\xB8\x81\xF0\x9F\x98\x80\xC4\x80\xE0\xB8\x82\xED\x99\x8D\xE0\xB8\x81", "?????\xC8\xAB?"},
        {"invalid after characters outside the code page", "\xE0\xB8\x81\xE0\xB8\xFF\xF0\x9F\x98", "????"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Convert(c.utf8), c.ansi) << c.label;
}

TEST(Utf8ToAnsi, LongTextsOfCharactersOutsideTheCodePage)
{
    // 64 KiB and more of emoji and Thai, with Korean and invalid bytes here and there: every
    // character gets its marks, wherever it stands.
    std::string utf8;
    std::string expected;
    for (int i = 0; i < 10000; ++i)
    {
        utf8 += "\xF0\x9F\x98\x80\xE0\xB8\x81";
        expected += "???";
        if (i % 100 == 0)
        {
            utf8 += "\xED\x99\x8D\xFF";
            expected += "\xC8\xAB?";
        }
    }
    ASSERT_GT(utf8.size(), 65536u);
    EXPECT_EQ(Convert(utf8), expected);
}

TEST(Utf8ToAnsi, ThreadsConvertingAtOnceAgree)
{
    // Every character from U+3000 to U+9FFF (CJK, in and out of the code page), which no other
    // test here converts first, in four threads at the same moment.
    std::string utf8;
    for (unsigned cp = 0x3000; cp < 0xA000; ++cp)
    {
        utf8 += static_cast<char>(0xE0 | (cp >> 12));
        utf8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        utf8 += static_cast<char>(0x80 | (cp & 0x3F));
    }
    std::vector<std::string> outs(4);
    std::vector<std::thread> threads;
    for (std::string& out : outs)
        threads.emplace_back([&utf8, &out] { platform::Utf8ToAnsi(utf8.data(), utf8.size(), out); });
    for (std::thread& t : threads)
        t.join();
    const std::string once = Convert(utf8);
    // U+3000, U+3001 and U+4E00 are in the code page, U+3400 is not.
    EXPECT_EQ(once.substr(0, 4), "\xA1\xA1\xA1\xA2");
    EXPECT_NE(once.find("\xEC\xE9"), std::string::npos);
    EXPECT_NE(once.find('?'), std::string::npos);
    for (const std::string& out : outs)
        EXPECT_EQ(out, once);
}

TEST(Utf8ToAnsi, EmptyInputGivesEmptyOutput)
{
    // Empty input must still clear the output, not leave it untouched.
    std::string out = "stale";
    EXPECT_TRUE(platform::Utf8ToAnsi("", 0, out));
    EXPECT_EQ(out, "");
}
