// The login and the key on the wire, as the simulator's server received them.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "ExportsFixture.h"

namespace
{
// Above 32 bits and within the 40 bits of the head's user id field.
constexpr int64_t kIdBase = 500'000'000'000;
constexpr uint32_t kLogin = 0x13000001;
constexpr uint32_t kAuth = 0x13000101;

// Three login items are expected per 'A' entry: the line's text, then "1" if a 'C' entry has the
// same text, then "1" if an 'S' entry has it, otherwise "0".
struct LoginCase
{
    const char* name;
    // The kind is an int, not a char, so that a case can pass values outside one byte.
    std::vector<std::pair<int, std::string>> lines; // kind, text, in the order they are added
    std::vector<std::string> items;                 // the login's items
};

// GoogleTest builds a new fixture for each test, but the cases looped over inside one test share
// its service and host, so each run there needs its own user id.
class LoginTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.Ready()) << service.Error();
        ASSERT_TRUE(host.Loaded()) << host.Error();
    }

    // Declared before the host and so destroyed after it: the server side outlives the host that
    // connects to it.
    SimulatedService service;
    OrvSockHost host{"exports-login"};
};
} // namespace

TEST_F(LoginTest, RegistersTheLinesWithTheirCallerIdAndSmsFlags)
{
    // Only 'A' registers a line; 'C' and 'S' set a flag on every registered line with the same
    // bytes, whether they come before or after it. A kind counts by its low byte: 'A' + 0x100 *
    // 'x' is 0x7841 and ends in 0x41, 'A', while 'C' - 0x100 is -189, or 0xFFFFFF43, and ends in
    // 0x43, 'C'. That case therefore expects 022 with the first flag set.
    const std::vector<LoginCase> cases = {
        {"no lines", {}, {}},
        {"A only", {{'A', "0211112222"}}, {"0211112222", "0", "0"}},
        {"A and C", {{'A', "0211112222"}, {'C', "0211112222"}}, {"0211112222", "1", "0"}},
        {"A and S", {{'A', "0211112222"}, {'S', "0211112222"}}, {"0211112222", "0", "1"}},
        {"A, C and S",
         {{'A', "0211112222"}, {'C', "0211112222"}, {'S', "0211112222"}},
         {"0211112222", "1", "1"}},
        {"flags added before the line", {{'S', "031"}, {'C', "031"}, {'A', "031"}}, {"031", "1", "1"}},
        {"C only is never sent", {{'C', "0211112222"}}, {}},
        {"S only is never sent", {{'S', "0211112222"}}, {}},
        {"C and S without A", {{'C', "0211112222"}, {'S', "0211112222"}}, {}},
        {"the same text twice",
         {{'A', "0211112222"}, {'A', "0211112222"}, {'C', "0211112222"}},
         {"0211112222", "1", "0", "0211112222", "1", "0"}},
        {"lines in the order added, flags per line",
         {{'A', "021"}, {'A', "022"}, {'A', "023"}, {'S', "023"}, {'C', "022"}},
         {"021", "0", "0", "022", "1", "0", "023", "0", "1"}},
        {"exact, case-sensitive match",
         {{'A', "abc"}, {'C', "ABC"}, {'S', "abc "}, {'C', " abc"}},
         {"abc", "0", "0"}},
        {"an empty line text", {{'A', ""}, {'C', ""}}, {"", "1", "0"}},
        {"other kind bytes are ignored",
         {{'a', "021"},
          {'c', "021"},
          {'s', "021"},
          {'X', "021"},
          {0, "021"},
          {'A' + 0x100 * 'x', "022"},
          {'B', "022"},
          {'C' - 0x100, "022"}},
         {"022", "1", "0"}},
        {"Korean bytes pass unchanged", {{'A', "대표번호"}, {'S', "대표번호"}}, {"대표번호", "0", "1"}},
    };
    int n = 0;
    for (const LoginCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // n is raised here, before the user code 7000 + n is built below, so the first case runs
        // with index 1 and code 7001.
        const int64_t userId = UniqueUserId(kIdBase, ++n);
        const SessionRun run = RunSession(service, host, 7000 + n, userId,
                                          [&]
                                          {
                                              for (const auto& [kind, text] : c.lines)
                                                  host.SetLine(kind, text.c_str());
                                          });
        ASSERT_TRUE(run.ok) << run.failure;
        // Without a key the login is the only message of the connection.
        ASSERT_EQ(run.messages.size(), 1u);
        const SimReceived& login = run.messages[0];
        EXPECT_EQ(login.error, "");
        EXPECT_EQ(login.command, kLogin);
        EXPECT_EQ(login.type, 1);
        EXPECT_EQ(login.userId, static_cast<uint64_t>(userId));
        EXPECT_EQ(login.userCode, 7000 + n);
        EXPECT_EQ(login.param, 0u);
        // Three items per registered line: the case with 021, 022 and 023 must count 9.
        EXPECT_EQ(login.itemCount, static_cast<int32_t>(c.items.size()));
        // The expected texts hold no NUL, so the raw items are checked for it separately below.
        // Even the empty line text must arrive as one byte, the NUL itself.
        EXPECT_EQ(Texts(run.messages, 0), c.items);
        // Every item is the text followed by its NUL.
        for (const std::string& item : login.items)
            EXPECT_TRUE(!item.empty() && item.back() == '\0');
    }
}

// Each case makes its key calls in order; the last one decides, and null or "" clears what was set
// before.
TEST_F(LoginTest, SendsTheKeyAfterTheLoginUnlessItIsEmpty)
{
    struct KeyCase
    {
        const char* name;
        // Plain pointers, because a std::string could not hold the null that some cases pass.
        std::vector<const char*> keys; // OvrSetAuthKey calls in order
        const char* sent;              // the key item, or null for no key message
    };
    const std::vector<KeyCase> cases = {
        {"a key", {"secret-key-123"}, "secret-key-123"},
        {"the last key counts", {"first", "second"}, "second"},
        {"no key at all", {}, nullptr},
        {"an empty key", {""}, nullptr},
        {"a null key empties an earlier one", {"first", nullptr}, nullptr},
        {"an empty key empties an earlier one", {"first", ""}, nullptr},
        {"a key after a null one", {nullptr, "again"}, "again"},
    };
    // Starts past the indexes 1 to 15 of the first test, so the two tests do not ask for the same
    // user ids.
    int n = 100;
    for (const KeyCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int64_t userId = UniqueUserId(kIdBase, ++n);
        const SessionRun run = RunSession(service, host, -5, userId,
                                          [&]
                                          {
                                              host.SetLine('A', "0299998888");
                                              for (const char* key : c.keys)
                                                  host.SetAuthKey(key);
                                          });
        ASSERT_TRUE(run.ok) << run.failure;
        ASSERT_EQ(run.messages.size(), c.sent ? 2u : 1u);
        EXPECT_EQ(run.messages[0].command, kLogin);
        EXPECT_EQ(Texts(run.messages, 0), (std::vector<std::string>{"0299998888", "0", "0"}));
        if (!c.sent) continue;
        const SimReceived& auth = run.messages[1];
        EXPECT_EQ(auth.error, "");
        EXPECT_EQ(auth.command, kAuth);
        EXPECT_EQ(auth.type, 1);
        EXPECT_EQ(auth.userId, static_cast<uint64_t>(userId));
        // In 32 bits -5 is 0xFFFFFFFB; without the top byte 0xFFFFFB is left, which reads as
        // 16777211 and is not turned back into a negative number.
        EXPECT_EQ(auth.userCode, 0xFFFFFB) << "the low 24 bits of -5 travel";
        EXPECT_EQ(auth.param, 0u);
        EXPECT_EQ(Texts(run.messages, 1), (std::vector<std::string>{c.sent}));
    }
}

TEST_F(LoginTest, ReportsTheLoginToTheHostAfterTheConnection)
{
    const SessionRun run =
        RunSession(service, host, 1, UniqueUserId(kIdBase, 200), [&] { host.SetAuthKey("k"); });
    ASSERT_TRUE(run.ok) << run.failure;
    // A stop by the host ends without DISCONNECTED or ENDED.
    EXPECT_EQ(Posted(run.codes), (std::vector<uintptr_t>{ORVSOCK_NOTIFY_STARTED, ORVSOCK_NOTIFY_CONNECTED,
                                                         ORVSOCK_NOTIFY_LOGIN}));
    // Counted on its own, because the look-up request does not appear in the list that Posted
    // returns.
    EXPECT_EQ(host.CountOf(ORVSOCK_NOTIFY_NEED_SERVER), 1u);
    // This loop alone would pass if no login were reported; the list compared above already
    // requires exactly one.
    for (const HostNotification& n : host.Notifications())
    {
        if (n.wParam == ORVSOCK_NOTIFY_LOGIN)
        {
            EXPECT_EQ(n.lParam, 1);
        }
    }
    EXPECT_EQ(host.Port(), 0) << "no session after OrvSockStop";
}

// 85 lines of three items make 255, or 0xFF, the largest count two hex digits can hold; the 15
// lines L085 to L099 must be left out whole.
TEST_F(LoginTest, ALoginCarriesAtMost255ItemsOfWholeLines)
{
    // The head counts items in two hex digits: 100 lines (300 items) would make it say 44.
    std::vector<std::string> expected;
    for (int i = 0; i < 85; ++i)
    {
        char text[8];
        std::snprintf(text, sizeof text, "L%03d", i);
        // The "1" on L000 comes from the 'C' entry that is added after all the lines below.
        expected.insert(expected.end(), {text, i == 0 ? "1" : "0", "0"});
    }
    const SessionRun run = RunSession(service, host, 7, UniqueUserId(kIdBase, 900),
                                      [&]
                                      {
                                          for (int i = 0; i < 100; ++i)
                                          {
                                              char text[8];
                                              std::snprintf(text, sizeof text, "L%03d", i);
                                              host.SetLine('A', text);
                                          }
                                          host.SetLine('C', "L000");
                                      });
    ASSERT_TRUE(run.ok) << run.failure;
    // The lines that do not fit are dropped, not sent in a second login.
    ASSERT_EQ(run.messages.size(), 1u);
    const SimReceived& login = run.messages[0];
    EXPECT_EQ(login.error, "") << "head and body agree";
    EXPECT_EQ(login.itemCount, 255);
    EXPECT_EQ(Texts(run.messages, 0), expected);
}

// A null text adds nothing, unlike an empty text, which registers a line in the first test's
// table.
TEST_F(LoginTest, ANullLineIsIgnored)
{
    const SessionRun run = RunSession(service, host, 7, UniqueUserId(kIdBase, 901),
                                      [&]
                                      {
                                          host.SetLine('A', nullptr);
                                          host.SetLine('C', nullptr);
                                          host.SetLine('A', "021");
                                      });
    ASSERT_TRUE(run.ok) << run.failure;
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_EQ(Texts(run.messages, 0), (std::vector<std::string>{"021", "0", "0"}));
}
