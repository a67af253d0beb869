/*
 * Tests the command-line parser of orvsock-listen and the conversion of text for the terminal. The
 * option tests build an argument list, pass it through the local Parse helper and check the filled
 * options or the error text. They cover both ways of giving a value, the limits of each number and
 * the refusal of a key on the command line.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ListenOptions.h"
#include "platform/Terminal.h"

namespace
{
// Calls the parser as main would, with the program name first. args is taken by value because argv
// needs writable strings, and the pointers are collected only after the insert, which moves the
// strings.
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
    // The three kinds share one list in command-line order, and 0211 appears twice because the
    // same number under another kind is a separate entry.
    EXPECT_EQ(options.lines, (std::vector<Line>{{'A', "0211"}, {'C', "0211"}, {'S', "0222"}}));
}

TEST(ListenOptions, RefusesUnusableCommandLines)
{
    // Each row breaks one rule, so an acceptance points at the check that failed.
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

// Both forms are mixed in one command line, with "--timeout" taking its value from the next
// argument.
TEST(ListenOptions, TakesValuesJoinedWithAnEqualsSign)
{
    ListenOptions options;
    std::string error;
    ASSERT_TRUE(Parse({"--url=http://h/x?a=b", "--user-id=42", "--seconds=3", "--cid=0211", "--timeout", "5"},
                      options, error))
        << error;
    EXPECT_EQ(options.url, "http://h/x?a=b") << "only the first '=' separates";
    EXPECT_EQ(options.userId, 42);
    EXPECT_EQ(options.seconds, 3);
    EXPECT_EQ(options.timeout, 5);
    EXPECT_EQ(options.lines, (std::vector<std::pair<char, std::string>>{{'C', "0211"}}));
}

// The unknown name must be what gets reported, even as the last argument, where a complaint about
// a missing value would be possible, and for a bare word without dashes.
TEST(ListenOptions, NamesAnUnknownOptionWhereverItStands)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--url", "http://h/", "--user-id", "1", "--bogus"},
        {"--bogus", "--url", "http://h/", "--user-id", "1"},
        {"--url", "http://h/", "--user-id", "1", "--bogus=1"},
        {"--url", "http://h/", "--user-id", "1", "bogus"},
    };
    for (const auto& args : cases)
    {
        ListenOptions options;
        std::string error;
        EXPECT_FALSE(Parse(args, options, error));
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(error.rfind("unknown option ", 0), 0u) << error;
        EXPECT_NE(error.find("bogus"), std::string::npos) << error;
    }
}

TEST(ListenOptions, ChecksEveryNumberAgainstItsRange)
{
    struct Case
    {
        std::string option;
        std::string value;
        bool accepted;
    };
    // Most rows stand in pairs on either side of a limit. 4294967306 is 2^32 + 10, so it would
    // pass as 10 if the range were checked after narrowing. 4294967 seconds are 4294967000 ms,
    // just below 2^32 = 4294967296, and one second more is past it.
    const std::vector<Case> cases = {
        {"--user-id", "9223372036854775807", true},
        {"--user-id", "9223372036854775808", false}, // past 64 bits
        {"--user-id", "-1", false},
        {"--user-code", "-2147483648", true},
        {"--user-code", "2147483647", true},
        {"--user-code", "2147483648", false}, // would be cut to a negative int
        {"--user-code", "-2147483649", false},
        {"--timeout", "1", true},
        {"--timeout", "600", true},
        {"--timeout", "0", false},
        {"--timeout", "601", false},
        {"--timeout", "4294967306", false}, // 10 after cutting to 32 bits
        {"--seconds", "0", true},
        {"--seconds", "4294967", true},
        {"--seconds", "4294968", false}, // its milliseconds no longer fit the tick
        {"--seconds", "-1", false},
        {"--seconds", "", false},
        {"--seconds", " 5", false},
        {"--seconds", "+5", false},
    };
    for (const Case& c : cases)
    {
        // Every case runs as "--option value" and as "--option=value"; the empty value thus also
        // appears as "--seconds=".
        for (bool joined : {false, true})
        {
            std::vector<std::string> args = {"--url", "http://h/"};
            // The user id is required, so it is filled in unless it is the option under test,
            // which would otherwise be given twice.
            if (c.option != "--user-id") args.insert(args.end(), {"--user-id", "1"});
            if (joined)
                args.push_back(c.option + "=" + c.value);
            else
                args.insert(args.end(), {c.option, c.value});
            ListenOptions options;
            std::string error;
            EXPECT_EQ(Parse(args, options, error), c.accepted) << c.option << " " << c.value << ": " << error;
            if (!c.accepted)
            {
                // The message has to name the option, so a refusal for some other reason does not
                // pass for a range check.
                EXPECT_NE(error.find(c.option), std::string::npos) << error;
            }
        }
    }
    ListenOptions options;
    std::string error;
    ASSERT_TRUE(
        Parse({"--url", "http://h/", "--user-id", "1", "--user-code", "-2147483648"}, options, error));
    // Looks at the stored value as well, since the table above proves only that the lowest code is
    // accepted.
    EXPECT_EQ(options.userCode, INT32_MIN);
}

// Both spellings must be refused with a pointer to --key-file. The joined one is a single
// argument, so a message that quoted the whole argument would show the key.
TEST(ListenOptions, RefusesTheKeyInAnySpelling)
{
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--url", "http://h/", "--user-id", "1", "--key", "secret"},
             {"--url", "http://h/", "--user-id", "1", "--key=secret"},
         })
    {
        ListenOptions options;
        std::string error;
        EXPECT_FALSE(Parse(args, options, error));
        EXPECT_NE(error.find("--key-file"), std::string::npos) << error;
        EXPECT_EQ(error.find("secret"), std::string::npos) << "the key is not echoed";
    }
}

TEST(TerminalText, EscapesControlBytesAndShowsKoreanText)
{
    // A tab is escaped like any other control byte, as \x09.
    EXPECT_EQ(platform::AnsiForTerminal("a\tb\x01"), "a\\x09b\\x01");
    EXPECT_EQ(platform::AnsiForTerminal(nullptr), "");
    // 홍길동 in the ANSI code page (CP949) is shown as the terminal needs it: unchanged on
    // Windows, UTF-8 on Linux; either way nothing is escaped.
    const std::string shown = platform::AnsiForTerminal("\xC8\xAB\xB1\xE6\xB5\xBF");
    EXPECT_TRUE(shown == "\xC8\xAB\xB1\xE6\xB5\xBF" || shown == "\xED\x99\x8D\xEA\xB8\xB8\xEB\x8F\x99")
        << shown;
}
