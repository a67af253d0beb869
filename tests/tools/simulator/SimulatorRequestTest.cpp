/*
 * Checks the readers that take members out of parsed replies and the builder that writes requests.
 * The readers stand between nlohmann-json, which throws on a wrong type, and callers that want an
 * empty value instead. The builder must keep the order of its calls and turn arbitrary bytes into
 * valid JSON on a single line.
 */
#include <gtest/gtest.h>

#include "SimulatorClient.h"

// Replies are read by nlohmann-json; what the client adds is reading members of the wrong kind
// or absent as empty values, never as an exception or garbage.
TEST(SimReaders, TakeAbsentMembersAndOtherKindsAsEmpty)
{
    // With exceptions switched off, a syntax error gives a discarded value, which has to be
    // checked before the members are read.
    const SimJson v = SimJson::parse(R"({"ok":true,"id":3,"neg":-5,"big":18446744073709551615,"none":null,)"
                                     R"("list":[{"hex":"00FF"},[],{}],"text":"a\u00e9"})",
                                     nullptr, false);
    ASSERT_FALSE(v.is_discarded());
    EXPECT_TRUE(SimBool(v, "ok"));
    EXPECT_EQ(SimInt(v, "id"), 3);
    EXPECT_EQ(SimInt(v, "neg"), -5);
    // Wraps modulo 2^64 instead of being refused or read as 0.
    EXPECT_EQ(SimUint(v, "neg"), static_cast<uint64_t>(-5));
    EXPECT_EQ(SimUint(v, "big"), 18446744073709551615ull);
    EXPECT_TRUE(SimHas(v, "none"));
    EXPECT_FALSE(SimHas(v, "absent"));
    ASSERT_EQ(SimArray(v, "list").size(), 3u);
    EXPECT_EQ(SimString(SimArray(v, "list")[0], "hex"), "00FF");
    EXPECT_EQ(SimString(v, "text"), "a\xC3\xA9");

    // Wrong kinds, absent members and members of things that are not objects.
    EXPECT_EQ(SimInt(v, "text"), 0);
    EXPECT_EQ(SimInt(v, "none"), 0);
    EXPECT_EQ(SimString(v, "id"), "");
    EXPECT_FALSE(SimBool(v, "id"));
    EXPECT_TRUE(SimArray(v, "text").empty());
    EXPECT_TRUE(SimArray(v, "absent").empty());
    // Asks an array for a named member, which nlohmann-json itself would answer with an exception.
    EXPECT_EQ(SimInt(SimArray(v, "list"), "hex"), 0);
    EXPECT_EQ(SimString(SimJson(), "x"), "");
    EXPECT_EQ(SimString(SimJson(7)), "");
}

TEST(SimRequest, WritesOneLineObjectsInTheOrderBuilt)
{
    // An empty array has to appear as [], not be left out or written as null.
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    const std::string line = SimRequest("send")
                                 .Number("id", -2)
                                 .Unsigned("param", 18446744073709551615ull)
                                 .Flag("trickle", true)
                                 .Text("then", std::string("a\"\\\n\x01\x80\xFF", 7))
                                 .Value("items", items)
                                 .Line();
    // Bytes from 0x80 are not valid UTF-8 on their own, and nlohmann-json by default throws when
    // it writes such a string. Each is therefore widened to a two-byte sequence: 0x80 to C2 80,
    // 0xFF to C3 BF.
    EXPECT_EQ(line, "{\"cmd\":\"send\",\"id\":-2,\"param\":18446744073709551615,\"trickle\":true,"
                    "\"then\":\"a\\\"\\\\\\n\\u0001\xC2\x80\xC3\xBF\",\"items\":[]}\n");
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
    const SimJson back = SimJson::parse(line, nullptr, false);
    ASSERT_FALSE(back.is_discarded());
    EXPECT_EQ(SimInt(back, "id"), -2);
    // Bytes from 0x80 arrive as the code points of the same numbers.
    EXPECT_EQ(SimString(back, "then"), "a\"\\\n\x01\xC2\x80\xC3\xBF");
}

TEST(SimRequest, HexBothWays)
{
    EXPECT_EQ(SimRequest::Hex(std::string("\0\x7F\x80\xFF", 4)), "007F80FF");
    std::string bytes;
    EXPECT_TRUE(SimRequest::Unhex("007f80FF", &bytes));
    EXPECT_EQ(bytes, std::string("\0\x7F\x80\xFF", 4));
    EXPECT_FALSE(SimRequest::Unhex("0", &bytes));
    EXPECT_FALSE(SimRequest::Unhex("0G", &bytes));
    // Failure on an odd length or a wrong digit leaves nothing of the earlier result.
    EXPECT_TRUE(bytes.empty());
}
