// UTF-8 to code page 949, the conversion of every reply declared encoding="UTF-8".
//   CodePage/<kind>/<bytes>  platform::Utf8ToAnsi on bytes of one kind of text: Korean (in the
//                            code page: the reference), Emoji and Thai (not in it: each
//                            character becomes "?" or "??")
//   Reply/<kind>/<bytes>     the XML reader on a connection-information reply declared UTF-8
//                            whose <msg> holds that text, the whole road a reply takes
// A conversion linear in its input costs about as much per byte for every kind and every size.

#include <benchmark/benchmark.h>

#include <string>

#include "BenchMain.h"
#include "platform/CodePage.h"
#include "xml/XmlNode.h"
#include "xml/XmlParser.h"

namespace
{
struct Kind
{
    const char* name;
    const char* character; // UTF-8
};
const Kind kKinds[] = {
    {"Korean", "\xED\x99\x8D"},    // U+D64D, two bytes in the code page
    {"Emoji", "\xF0\x9F\x98\x80"}, // U+1F600, beyond 16 bits: "??"
    {"Thai", "\xE0\xB8\x81"},      // U+0E01, not in the code page: "?"
};

// Whole characters of one kind, as many as fit in bytes.
std::string Text(const Kind& kind, size_t bytes)
{
    const std::string one = kind.character;
    std::string text;
    while (text.size() + one.size() <= bytes)
        text += one;
    return text;
}

void ConvertBench(benchmark::State& state, const Kind& kind)
{
    const std::string text = Text(kind, static_cast<size_t>(state.range(0)));
    std::string out;
    for (auto _ : state)
    {
        if (!platform::Utf8ToAnsi(text.data(), text.size(), out)) state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void ReplyBench(benchmark::State& state, const Kind& kind)
{
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><quro_data code=\"200\"><ip>10.0.0.1</ip>"
        "<port>5000</port><msg>" +
        Text(kind, static_cast<size_t>(state.range(0))) + "</msg></quro_data>";
    const CAceStr document(text.c_str(), static_cast<int>(text.size()));
    for (auto _ : state)
    {
        CXmlNode root;
        CXmlParser parser(&root, document);
        parser.Parse();
        if (!root.m_pFirstChild) state.SkipWithError("reply lost");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

int Register()
{
    for (const Kind& kind : kKinds)
    {
        benchmark::RegisterBenchmark((std::string("CodePage/") + kind.name).c_str(), ConvertBench, kind)
            ->ArgName("bytes")
            ->Arg(1024)
            ->Arg(65536);
        benchmark::RegisterBenchmark((std::string("Reply/") + kind.name).c_str(), ReplyBench, kind)
            ->ArgName("bytes")
            ->Arg(65536);
    }
    for (const char* size : {"1024", "65536"})
        for (const char* lacking : {"Emoji", "Thai"})
        {
            const std::string bytes = std::string(size) == "1024" ? "1 KiB" : "64 KiB";
            bench::AddCompare({"UTF-8 to CP949, " + bytes + " of " + lacking + " (not in the code page)",
                               std::string("CodePage/") + lacking + "/bytes:" + size,
                               std::string("CodePage/Korean/bytes:") + size, bytes + " of Korean text",
                               "real_time", "ns", bench::Better::Lower, 2, ""});
        }
    bench::AddCompare({"UTF-8 to CP949, 64 KiB of Emoji, per byte", "CodePage/Emoji/bytes:65536",
                       "CodePage/Emoji/bytes:1024", "the same, 1 KiB (1: linear)", "bytes_per_second", "B/s",
                       bench::Better::Higher, 0.5, ""});
    bench::AddCompare({"UTF-8 reply read, 64 KiB of Emoji", "Reply/Emoji/bytes:65536",
                       "Reply/Korean/bytes:65536", "the same reply with Korean text", "real_time", "ns",
                       bench::Better::Lower, 2, ""});
    return 0;
}
const int kRegistered = Register();
} // namespace
