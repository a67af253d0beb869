// The XML reader on hostile documents.
//   Xml/TextRuns    one element whose text comes in n runs between comments; the time with 64 k
//                   runs is compared with the time with 4 k runs (16 times the document: a
//                   reader linear in the document takes about 16 times as long, a quadratic
//                   one 256 times)
//   Xml/Join        the same runs joined into a std::string: the reference of the cost per run
//   Xml/EmptyTags   a document of "<>" only: heap bytes in use after the parse against the
//                   document's own size
//   Xml/Elements    a document of "<a/>" only: heap bytes per element

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <string>

#include "BenchMain.h"
#include "xml/XmlParser.h"

namespace
{
std::string TextRuns(int runs)
{
    std::string document = "<a>";
    for (int i = 0; i < runs; ++i)
        document += "x<!---->";
    return document + "</a>";
}

std::string Repeated(const char* tag, int count)
{
    std::string document;
    for (int i = 0; i < count; ++i)
        document += tag;
    return document;
}

void TextRunsBench(benchmark::State& state)
{
    const int runs = static_cast<int>(state.range(0));
    const CAceStr document(TextRuns(runs).c_str());
    for (auto _ : state)
    {
        CXmlNode root;
        CXmlParser parser(&root, document);
        parser.Parse();
        if (!root.m_pFirstChild || root.m_pFirstChild->m_strText.Length() != runs)
            state.SkipWithError("text lost");
    }
    state.SetItemsProcessed(state.iterations() * runs);
}

void JoinBench(benchmark::State& state)
{
    const int runs = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
        std::string joined;
        for (int i = 0; i < runs; ++i)
            joined.append(1, 'x');
        benchmark::DoNotOptimize(joined.data());
    }
    state.SetItemsProcessed(state.iterations() * runs);
}

// Heap bytes in use that parsing document leaves in the tree.
double TreeBytes(const std::string& text, size_t* nodes)
{
    const CAceStr document(text.c_str());
    const size_t before = mallinfo2().uordblks;
    CXmlNode root;
    CXmlParser parser(&root, document);
    parser.Parse();
    const size_t after = mallinfo2().uordblks;
    *nodes = 0;
    for (const CXmlNode* node = root.m_pFirstChild; node; node = node->m_pNext)
        ++*nodes;
    // The parser's copy of the document is counted too; it goes with the parser.
    return static_cast<double>(after > before ? after - before : 0) - (document.Capacity() + 1);
}

void EmptyTagsBench(benchmark::State& state)
{
    const std::string text = Repeated("<>", bench::Quick() ? 100000 : 2 * 1024 * 1024);
    double bytes = 0;
    size_t nodes = 0;
    for (auto _ : state)
        bytes = TreeBytes(text, &nodes);
    state.counters["heap_bytes"] = bytes < 0 ? 0 : bytes;
    state.counters["document_bytes"] = static_cast<double>(text.size());
    state.counters["nodes"] = static_cast<double>(nodes);
}

void ElementsBench(benchmark::State& state)
{
    const int count = bench::Quick() ? 10000 : 200000;
    const std::string text = Repeated("<a/>", count);
    double bytes = 0;
    size_t nodes = 0;
    for (auto _ : state)
        bytes = TreeBytes(text, &nodes);
    state.counters["bytes_per_element"] = nodes ? bytes / static_cast<double>(nodes) : 0;
    state.counters["tag_bytes"] = 4;
}

BENCHMARK(TextRunsBench)->Name("Xml/TextRuns")->ArgName("runs")->Arg(4096)->Arg(65536);
BENCHMARK(JoinBench)->Name("Xml/Join")->ArgName("runs")->Arg(65536);
BENCHMARK(EmptyTagsBench)->Name("Xml/EmptyTags")->Iterations(1);
BENCHMARK(ElementsBench)->Name("Xml/Elements")->Iterations(1);

int Register()
{
    bench::AddCompare({"xml text in 64 k runs vs 4 k runs", "Xml/TextRuns/runs:65536",
                       "Xml/TextRuns/runs:4096", "the same with 4 k runs (16x: linear)", "real_time", "ns",
                       bench::Better::Lower, 24, ""});
    bench::AddCompare({"xml text in 64 k runs, per run", "Xml/TextRuns/runs:65536", "Xml/Join/runs:65536",
                       "std::string append per run", "items_per_second", "/s", bench::Better::Higher, 0, ""});
    bench::AddCompare({"xml heap after 4 MB of <>", "Xml/EmptyTags/iterations:1",
                       "Xml/EmptyTags/iterations:1", "the document's size", "heap_bytes", "B",
                       bench::Better::Lower, 0.01, "document_bytes"});
    bench::AddCompare({"xml heap bytes per <a/> element", "Xml/Elements/iterations:1",
                       "Xml/Elements/iterations:1", "the tag's 4 bytes", "bytes_per_element", "B",
                       bench::Better::Lower, 0, "tag_bytes"});
    return 0;
}
const int kRegistered = Register();
} // namespace
