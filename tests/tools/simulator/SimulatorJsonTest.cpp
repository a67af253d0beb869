/*
 * Pins down how SimJson reads the simulator's replies and how SimRequest writes the one-line
 * requests. Parsing takes a whole document or leaves the value null, and lookups on the result
 * give empty values where a member is missing or of another kind. The request builder is checked
 * against the exact text and then by parsing that text back, so both halves must agree on the
 * format.
 */
#include <gtest/gtest.h>

#include "SimulatorJson.h"

TEST(SimJson, ReadsTheReplyShapes)
{
    SimJson v;
    ASSERT_TRUE(SimJson::Parse(R"( {"ok":true,"id":3,"neg":-5,"big":18446744073709551615,"none":null,)"
                               R"("list":[{"hex":"00FF"},[],{}],"text":"a\"b\\c\/d\n\u0041"} )",
                               &v));
    EXPECT_TRUE(v["ok"].AsBool());
    EXPECT_EQ(v["id"].AsInt(), 3);
    EXPECT_EQ(v["neg"].AsInt(), -5);
    // The negative number wraps modulo 2^64, giving 18446744073709551611.
    EXPECT_EQ(v["neg"].AsUint(), static_cast<uint64_t>(-5));
    // The largest 64-bit value, which a signed integer or a double could not hold exactly.
    EXPECT_EQ(v["big"].AsUint(), 18446744073709551615ull);
    EXPECT_TRUE(v.Has("none"));
    EXPECT_TRUE(v["none"].IsNull());
    EXPECT_FALSE(v.Has("absent"));
    // A lookup in an absent member gives null again, so chains need no check at each step.
    EXPECT_TRUE(v["absent"]["deeper"].IsNull());
    ASSERT_EQ(v["list"].Elements().size(), 3u);
    EXPECT_EQ(v["list"].Elements()[0]["hex"].AsString(), "00FF");
    EXPECT_EQ(v["list"].Elements()[1].GetKind(), SimJson::Kind::Array);
    EXPECT_EQ(v["list"].Elements()[2].GetKind(), SimJson::Kind::Object);
    EXPECT_EQ(v["text"].AsString(), "a\"b\\c/d\nA");
    // Wrong kinds read as empty values, never as garbage.
    EXPECT_EQ(v["text"].AsInt(), 0);
    EXPECT_EQ(v["id"].AsString(), "");
    EXPECT_FALSE(v["id"].AsBool());
}

TEST(SimJson, EscapesBecomeUtf8)
{
    struct Case
    {
        const char* json;
        // A std::string with an explicit length, since the last case contains a NUL that would end
        // a C string.
        std::string bytes;
    } cases[] = {
        {R"("\u00e9")", "\xC3\xA9"},
        {R"("\uD55C")", "\xED\x95\x9C"},           // a Hangul syllable
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"}, // a surrogate pair
        {R"("\u0000x")", std::string("\0x", 2)},   // NUL inside a string
    };
    for (const Case& c : cases)
    {
        SimJson v;
        ASSERT_TRUE(SimJson::Parse(c.json, &v)) << c.json;
        EXPECT_EQ(v.AsString(), c.bytes) << c.json;
    }
}

TEST(SimJson, RefusesBrokenDocuments)
{
    // Among them are halves of surrogate pairs on their own, a raw line break inside a string, a
    // trailing comma and a second document after the first.
    const char* cases[] = {
        "",       "{",       "{\"a\":1",  "{\"a\" 1}",   "{\"a\":1,}",  "[1,]", "[1 2]",
        "\"open", "\"\\x\"", "\"\\u12\"", "\"\\ud83d\"", "\"\\ude00\"", "tru",  "nul",
        "-",      "{} {}",   "{1:2}",     "\"a\nb\"",    "]",
    };
    for (const char* text : cases)
    {
        SimJson v;
        EXPECT_FALSE(SimJson::Parse(text, &v)) << text;
        // A failed parse must not leave the part it had already read.
        EXPECT_TRUE(v.IsNull()) << text;
    }
    // The brackets are balanced, so only the limit on depth can refuse this text.
    std::string deep(100, '[');
    deep += std::string(100, ']');
    SimJson v;
    EXPECT_FALSE(SimJson::Parse(deep, &v)); // nesting is bounded
}

TEST(SimRequest, WritesOneLineObjects)
{
    const std::string line = SimRequest("send")
                                 .Number("id", -2)
                                 .Unsigned("param", 18446744073709551615ull)
                                 .Flag("trickle", true)
                                 .Text("then", std::string("a\"\\\n\x01\x80", 6))
                                 .Raw("items", "[]")
                                 .Line();
    EXPECT_EQ(line, "{\"cmd\":\"send\",\"id\":-2,\"param\":18446744073709551615,\"trickle\":true,"
                    "\"then\":\"a\\\"\\\\\\u000A\\u0001\\u0080\",\"items\":[]}\n");
    SimJson back;
    ASSERT_TRUE(SimJson::Parse(line, &back));
    EXPECT_EQ(back["id"].AsInt(), -2);
}

TEST(SimRequest, HexBothWays)
{
    EXPECT_EQ(SimRequest::Hex(std::string("\0\x7F\x80\xFF", 4)), "007F80FF");
    std::string bytes;
    EXPECT_TRUE(SimRequest::Unhex("007f80FF", &bytes));
    EXPECT_EQ(bytes, std::string("\0\x7F\x80\xFF", 4));
    EXPECT_FALSE(SimRequest::Unhex("0", &bytes));
    EXPECT_FALSE(SimRequest::Unhex("0G", &bytes));
    // The failed calls also clear the four bytes left by the successful one.
    EXPECT_TRUE(bytes.empty());
}
