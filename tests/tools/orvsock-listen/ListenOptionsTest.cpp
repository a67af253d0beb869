#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ListenOptions.h"
#include "platform/Terminal.h"

namespace
{
bool Parse(std::vector<std::string> args, ListenOptions& options, std::string& error)
{
    args.insert(args.begin(), "orvsock-listen");
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    return ParseListenOptions(static_cast<int>(argv.size()), argv.data(), options, error);
}
} // namespace

TEST(ListenOptions, ReadsLinesInOrderWithTheirKinds)
{
    ListenOptions options;
    std::string error;
    ASSERT_TRUE(
        Parse({"--url", "http://h/x", "--user-id", "1234", "--user-code", "7", "--line", "0211", "--cid",
               "0211", "--sms", "0222", "--timeout", "3", "--seconds", "9", "--key-file", "-"},
              options, error))
        << error;
    EXPECT_EQ(options.url, "http://h/x");
    EXPECT_EQ(options.userId, 1234);
    EXPECT_EQ(options.userCode, 7);
    EXPECT_EQ(options.timeout, 3);
    EXPECT_EQ(options.seconds, 9);
    EXPECT_EQ(options.keyFile, "-");
    using Line = std::pair<char, std::string>;
    EXPECT_EQ(options.lines, (std::vector<Line>{{'A', "0211"}, {'C', "0211"}, {'S', "0222"}}));
}

TEST(ListenOptions, RefusesUnusableCommandLines)
{
    const std::vector<std::vector<std::string>> bad = {
        {"--user-id", "1"},                                          // no URL
        {"--url", "http://h/"},                                      // no user id
        {"--url", "http://h/", "--user-id", "0"},                    // id not above 0
        {"--url", "http://h/", "--user-id", "12x"},                  // not a number
        {"--url", "http://h/", "--user-id", "1", "--line"},          // value missing
        {"--url", "http://h/", "--user-id", "1", "--key", "secret"}, // key on the command line
        {"--url", "http://h/", "--user-id", "1", "--bogus", "1"},
    };
    for (const auto& args : bad)
    {
        ListenOptions options;
        std::string error;
        EXPECT_FALSE(Parse(args, options, error)) << args.back();
        EXPECT_FALSE(error.empty());
    }
}

TEST(TerminalText, EscapesControlBytesAndShowsKoreanText)
{
    EXPECT_EQ(platform::AnsiForTerminal("a\tb\x01"), "a\\x09b\\x01");
    EXPECT_EQ(platform::AnsiForTerminal(nullptr), "");
    // 홍길동 in the ANSI code page (CP949) is shown as the terminal needs it: unchanged on
    // Windows, UTF-8 on Linux; either way nothing is escaped.
    const std::string shown = platform::AnsiForTerminal("\xC8\xAB\xB1\xE6\xB5\xBF");
    EXPECT_TRUE(shown == "\xC8\xAB\xB1\xE6\xB5\xBF" || shown == "\xED\x99\x8D\xEA\xB8\xB8\xEB\x8F\x99")
        << shown;
}
