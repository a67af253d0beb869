// What large or hostile documents cost: text joined from many runs grows by doubling rather than
// byte by byte, and tags with nothing in them build no nodes.

#include <gtest/gtest.h>

#include <string>

#include "xml/XmlParser.h"

namespace
{
struct Doc
{
    explicit Doc(const std::string& bytes)
    {
        CXmlParser parser(&root, CAceStr(bytes.data(), static_cast<int>(bytes.size())));
        result = parser.Parse();
    }
    CXmlNode root;
    int result = 0;
};

size_t CountNodes(const CXmlNode* root)
{
    size_t n = 0;
    const CXmlNode* node = root->m_pFirstChild;
    while (node)
    {
        ++n;
        if (node->m_pFirstChild)
        {
            node = node->m_pFirstChild;
            continue;
        }
        while (node && !node->m_pNext && node != root)
            node = node->m_pParent;
        if (!node || node == root) break;
        node = node->m_pNext;
    }
    return n;
}

TEST(XmlGrowth, ManyTextRunsReallocateLogarithmicallyOften)
{
    // Runs of 1, 7 and 300 bytes: the block is reallocated O(log n) times, not once per run.
    for (const int run : {1, 7, 300})
    {
        CXmlNode node;
        const std::string piece(static_cast<size_t>(run), 'x');
        const CAceStr text(piece.data(), run);
        int reallocations = 0;
        int capacity = -1;
        constexpr int kRuns = 20000;
        for (int i = 0; i < kRuns; ++i)
        {
            CXmlParser::AppendText(&node, text);
            if (node.m_strText.Capacity() != capacity) ++reallocations;
            capacity = node.m_strText.Capacity();
        }
        ASSERT_EQ(kRuns * run, node.m_strText.Length()) << run;
        EXPECT_EQ(std::string(static_cast<size_t>(kRuns) * run, 'x'), std::string(node.m_strText.Data()));
        EXPECT_LE(reallocations, 40) << run;
        // The doubling keeps at most twice the text.
        EXPECT_LE(node.m_strText.Capacity(), 2 * node.m_strText.Length()) << run;
    }
}

TEST(XmlGrowth, TextBetweenCommentsAndCdataIsJoinedWhole)
{
    std::string body;
    std::string expected;
    for (int i = 0; i < 50000; ++i)
    {
        const std::string run = std::to_string(i % 10);
        body += (i % 3 == 0) ? "<![CDATA[" + run + "]]>" : run + "<!---->";
        expected += run;
    }
    const Doc doc("<a>" + body + "</a>");
    ASSERT_NE(nullptr, doc.root.m_pFirstChild);
    const CAceStr& text = doc.root.m_pFirstChild->m_strText;
    EXPECT_EQ(expected, std::string(text.Data(), static_cast<size_t>(text.Length())));
    EXPECT_LE(text.Capacity(), 2 * text.Length());
}

TEST(XmlGrowth, TagsWithNothingInThemBuildNoNodes)
{
    struct Case
    {
        std::string document;
        size_t nodes;
    };
    std::string manyEmpty;
    for (int i = 0; i < 2 * 1024 * 1024; ++i)
        manyEmpty += "<>";
    const Case cases[] = {
        {manyEmpty, 0},                  // 4 MB of "<>"
        {"<a><>< >< /><\t></a>", 1},     // only the element
        {"<a>x<>y</a>", 1},              // the text on either side still joins
        {"<a><b/><></><c>t</c></a>", 3}, // "</>" closes nothing
        {"< a=\"1\">", 1},               // attributes without a name still make a node
    };
    for (const Case& c : cases)
    {
        const Doc doc(c.document);
        EXPECT_EQ(0, doc.result);
        EXPECT_EQ(c.nodes, CountNodes(&doc.root)) << c.document.substr(0, 40);
    }
    const Doc joined("<a>x<>y</a>");
    ASSERT_NE(nullptr, joined.root.m_pFirstChild);
    EXPECT_STREQ("xy", joined.root.m_pFirstChild->m_strText.Data());
}
} // namespace
