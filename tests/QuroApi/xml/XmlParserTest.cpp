/*
 * Parses small documents with CXmlParser and checks the resulting CXmlNode tree, the
 * DecodeEntities and FindAttribute helpers, and how a node releases its subtree. Doc runs the
 * parser over a byte string and keeps the root and the result code; small helpers then turn names,
 * texts and attributes into std::string for comparison. ExpectConsistent walks the links of a
 * finished tree, which matters most for malformed and truncated input. The expected values
 * describe a lenient reader: broken markup still gives result 0, while an empty document or an
 * unclosed declaration gives -1.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xml/XmlParser.h"

namespace
{
// Copies by length, so a 0 byte inside the text would show up in a comparison instead of ending it
// early.
std::string Str(const CAceStr& s)
{
    return std::string(s.Data(), static_cast<size_t>(s.Length()));
}

// A parsed document: the caller's root, released by its destructor.
struct Doc
{
    // The parser lives only as long as this constructor. The nodes hang from root, so the tree
    // stays readable after the parser is gone.
    explicit Doc(const std::string& bytes)
    {
        CXmlParser parser(&root, CAceStr(bytes.data(), static_cast<int>(bytes.size())));
        result = parser.Parse();
    }
    CXmlNode root;
    int result = 0;
};

// The pointers still belong to the tree and dangle once the root is released.
std::vector<CXmlNode*> Children(const CXmlNode* node)
{
    std::vector<CXmlNode*> children;
    for (CXmlNode* child = node->m_pFirstChild; child; child = child->m_pNext)
        children.push_back(child);
    return children;
}

// Joins the names in document order, such as "ip,port", so one comparison checks count, order and
// names together. No children gives "".
std::string ChildNames(const CXmlNode* node)
{
    std::string names;
    for (const CXmlNode* child : Children(node))
        names += (names.empty() ? "" : ",") + Str(child->m_strName);
    return names;
}

// Returns the first match; the comparison is case-sensitive.
const CXmlNode* Child(const CXmlNode* node, const char* name)
{
    for (const CXmlNode* child : Children(node))
        if (Str(child->m_strName) == name) return child;
    return nullptr;
}

std::string Attr(const CXmlNode* node, const char* name)
{
    const CXmlAttribute* attribute = CXmlParser::FindAttribute(node, name);
    return attribute ? Str(attribute->m_strValue) : "<none>";
}

// Every link of the tree agrees with the others: counts, back links, parents, last pointers.
// Walks without recursion so it serves deep trees as well.
void ExpectConsistent(const CXmlNode* root)
{
    std::vector<const CXmlNode*> stack{root};
    while (!stack.empty())
    {
        const CXmlNode* node = stack.back();
        stack.pop_back();
        int count = 0;
        const CXmlNode* previous = nullptr;
        for (const CXmlNode* child = node->m_pFirstChild; child; child = child->m_pNext)
        {
            // A failed ASSERT leaves only this helper; the calling test goes on.
            ASSERT_EQ(child->m_pParent, node);
            ASSERT_EQ(child->m_pPrev, previous);
            previous = child;
            ++count;
            stack.push_back(child);
        }
        // Without children previous is still null, so this also demands a null last pointer for an
        // empty list.
        ASSERT_EQ(node->m_pLastChild, previous);
        ASSERT_EQ(node->m_nChildCount, count);
        int attributes = 0;
        const CXmlAttribute* last = nullptr;
        for (const CXmlAttribute* a = node->m_pFirstAttr; a; a = a->m_pNext)
        {
            ASSERT_EQ(a->m_pPrev, last);
            last = a;
            ++attributes;
        }
        ASSERT_EQ(node->m_pLastAttr, last);
        ASSERT_EQ(node->m_nAttrCount, attributes);
    }
}

// Declares EUC-KR, so the parser takes the bytes over without conversion.
const char kReply[] = "<?xml version=\"1.0\" encoding=\"EUC-KR\"?>\r\n"
                      "<quro_data code=\"200\">\r\n"
                      "\t<ip>1.2.3.4</ip>\r\n"
                      "\t<port>5000</port>\r\n"
                      "</quro_data>\r\n";

// UTF-8 spelled in hex (the source's own literals become CP949 bytes).
const char kHongUtf8[] = "\xED\x99\x8D\xEA\xB8\xB8\xEB\x8F\x99";
// The same three syllables as kHongUtf8: nine bytes in UTF-8, six in code page 949.
const char kHongAnsi[] = "\xC8\xAB\xB1\xE6\xB5\xBF";
} // namespace

TEST(XmlParser, ReadsTheConnectionInformationReply)
{
    Doc doc(kReply);
    EXPECT_EQ(doc.result, 0);
    ExpectConsistent(&doc.root);
    // The root stands for the document itself: the declaration's attributes land on it, and
    // quro_data is its child.
    EXPECT_EQ(doc.root.m_nAttrCount, 2);
    EXPECT_EQ(Attr(&doc.root, "version"), "1.0");
    EXPECT_EQ(Attr(&doc.root, "encoding"), "EUC-KR");
    EXPECT_EQ(ChildNames(&doc.root), "quro_data");
    EXPECT_EQ(Str(doc.root.m_strText), "");

    const CXmlNode* data = doc.root.m_pFirstChild;
    EXPECT_TRUE(CAceStr::Equals(data->m_strName, CAceStr("quro_data")));
    EXPECT_EQ(Attr(data, "code"), "200");
    EXPECT_EQ(ChildNames(data), "ip,port");
    EXPECT_EQ(Str(data->m_strText), ""); // line breaks and indentation are trimmed away
    EXPECT_EQ(Str(Child(data, "ip")->m_strText), "1.2.3.4");
    EXPECT_EQ(Str(Child(data, "port")->m_strText), "5000");
}

TEST(XmlParser, ConvertsUtf8DocumentsToTheAnsiCodePage)
{
    // Conversion depends on the declared encoding being "UTF-8" in any letter case. "UTF8" without
    // the hyphen, another name, an empty value or no declaration leaves the bytes as they are.
    struct Case
    {
        const char* declaration;
        bool converted;
    } cases[] = {
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", true},
        {"<?xml version=\"1.0\" encoding=\"utf-8\"?>", true},
        {"<?XML encoding='uTf-8' ?>", true},
        {"<?xml version=\"1.0\" encoding=\"EUC-KR\"?>", false},
        {"<?xml version=\"1.0\"?>", false},
        {"<?xml version=\"1.0\" encoding=\"\"?>", false},
        {"<?xml encoding=\"UTF8\"?>", false},
        {"", false},
    };
    for (const Case& c : cases)
    {
        Doc doc(std::string(c.declaration) + "<quro_data code=\"200\"><name>" + kHongUtf8 +
                "</name></quro_data>");
        const CXmlNode* data = doc.root.m_pFirstChild;
        ASSERT_NE(data, nullptr) << c.declaration;
        EXPECT_EQ(Str(Child(data, "name")->m_strText), c.converted ? kHongAnsi : kHongUtf8) << c.declaration;
    }
    // Attribute values go through the conversion too, not just element text.
    Doc korean(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><r n=\"") + kHongUtf8 + "\"/>");
    EXPECT_EQ(Attr(korean.root.m_pFirstChild, "n"), "홍길동");
}

TEST(XmlParser, ConvertedDocumentEndsAtItsFirstZeroByte)
{
    // The length is passed because a std::string built from the bare literal would stop at the 0
    // byte: 24 bytes of declaration, 4 of "<a/>", the 0 byte and 4 of "<b/>" make 33.
    Doc doc(std::string("<?xml encoding=\"UTF-8\"?><a/>\0<b/>", 33));
    EXPECT_EQ(doc.result, 0);
    EXPECT_EQ(ChildNames(&doc.root), "a");

    // The declaration is found even behind the 0 byte, so its attribute arrives. The converted
    // text then ends at that leading byte, which leaves no element to read, and the result is
    // still 0.
    Doc leading(std::string("\0<?xml encoding=\"UTF-8\"?><a/>", 29));
    EXPECT_EQ(leading.result, 0);
    EXPECT_EQ(leading.root.m_nChildCount, 0);
    EXPECT_EQ(Attr(&leading.root, "encoding"), "UTF-8");
}

TEST(XmlParser, ZeroByteStopsReading)
{
    // No encoding is declared here, so the stop comes from the reader itself and not from the
    // conversion.
    Doc text(std::string("<r>a</r>\0<s/>", 13));
    EXPECT_EQ(ChildNames(&text.root), "r");
    Doc inTag(std::string("<r><a x=\"1\0\"/><b/></r>", 22));
    EXPECT_EQ(ChildNames(&inTag.root), "r");
    // The 0 byte lies inside the tag of "a", so that unfinished element is dropped along with
    // everything behind it.
    EXPECT_EQ(inTag.root.m_pFirstChild->m_nChildCount, 0);
}

TEST(XmlParser, EmptyDocumentAndUnclosedDeclarationReadNothing)
{
    Doc empty("");
    EXPECT_EQ(empty.result, -1);

    // Both texts hold a declaration without its "?>". In the second a complete element stands
    // before it, yet no node may be built: a result of -1 leaves the root empty.
    for (const char* text :
         {"<?xml version=\"1.0\" encoding=\"EUC-KR\"<r><a>1</a></r>", "<r/><?xml version=\"1.0\""})
    {
        Doc doc(text);
        EXPECT_EQ(doc.result, -1) << text;
        EXPECT_EQ(doc.root.m_pFirstChild, nullptr) << text;
        EXPECT_EQ(doc.root.m_nChildCount, 0) << text;
        EXPECT_EQ(doc.root.m_nAttrCount, 0) << text;
    }
}

TEST(XmlParser, EveryDeclarationAddsToTheRoot)
{
    Doc doc("<?xml version=\"1.0\"?><?xml encoding=\"x\" ?><?pi a=\"1\"?><!DOCTYPE r><r/>");
    EXPECT_EQ(doc.result, 0);
    // One attribute from each of the two xml declarations; neither the "pi" instruction nor the
    // DOCTYPE adds any.
    EXPECT_EQ(doc.root.m_nAttrCount, 2);
    EXPECT_EQ(Attr(&doc.root, "version"), "1.0");
    EXPECT_EQ(Attr(&doc.root, "encoding"), "x");
    EXPECT_EQ(Attr(&doc.root, "a"), "<none>"); // other processing instructions are only skipped
    EXPECT_EQ(ChildNames(&doc.root), "r");
}

TEST(XmlParser, SelfClosingElementsHaveNoChildren)
{
    Doc doc("<r><a/><b x=\"1\"/><c /><d>t</d></r>");
    ExpectConsistent(&doc.root);
    const CXmlNode* r = doc.root.m_pFirstChild;
    // Had one of the empty tags stayed open, the elements after it would have become its children
    // instead of its siblings.
    EXPECT_EQ(ChildNames(r), "a,b,c,d");
    for (const char* name : {"a", "b", "c"})
        EXPECT_EQ(Child(r, name)->m_nChildCount, 0) << name;
    EXPECT_EQ(Attr(Child(r, "b"), "x"), "1");
    EXPECT_EQ(Str(Child(r, "d")->m_strText), "t");
}

TEST(XmlParser, EndTagsCloseTheNearestOpenElementOfTheirName)
{
    // </a> closes b and a; </zz> and </R> name no open element and are ignored.
    Doc doc("<r><a><b>x</a><c/></zz><d></R></d></r><e/>");
    ExpectConsistent(&doc.root);
    EXPECT_EQ(ChildNames(&doc.root), "r,e");
    const CXmlNode* r = doc.root.m_pFirstChild;
    EXPECT_EQ(ChildNames(r), "a,c,d");
    EXPECT_EQ(ChildNames(Child(r, "a")), "b");
    EXPECT_EQ(Child(r, "d")->m_nChildCount, 0);

    // Repeated names: each end tag closes the nearest one; a name closed already is ignored.
    Doc nested("<a><b><a></a><x></b></b><c/></a><d/>");
    // The first </a> closes the inner "a". The first </b> closes "x" and "b" together, and the
    // second finds no open "b", so "c" still lands in the outer "a". The last </a> closes that one
    // and leaves "d" at the top level.
    ExpectConsistent(&nested.root);
    EXPECT_EQ(ChildNames(&nested.root), "a,d");
    const CXmlNode* outer = nested.root.m_pFirstChild;
    EXPECT_EQ(ChildNames(outer), "b,c");
    EXPECT_EQ(ChildNames(Child(outer, "b")), "a,x");
}

TEST(XmlParser, TextRunsAreTrimmedAndJoinedWithoutSeparator)
{
    // Text directly before a CDATA section keeps its blanks, while the section and the text after
    // it are trimmed: " pre " + "1 < 2" + "post". Entities are decoded inside CDATA as well. An
    // unclosed section is kept as ordinary text with its opening marker, but an unclosed comment
    // swallows the rest of the document.
    struct Case
    {
        const char* document;
        const char* text; // of the first top-level element
    } cases[] = {
        {"<a>\r\n  x  \r\n</a>", "x"},
        {"<a>x<!-- note -->y</a>", "xy"},
        {"<a> x <b/> y </a>", "xy"},
        {"<a> pre <![CDATA[  1 &lt; 2 ]]> post </a>", " pre 1 < 2post"},
        {"<a><![CDATA[<b>not a tag</b>]]></a>", "<b>not a tag</b>"},
        {"<a><![CDATA[   ]]>x</a>", "x"},
        {"<a><![CDATA[ unclosed &amp; ", "<![CDATA[ unclosed &"},
        {"<a>x<!-- unclosed <b/>", "x"},
        {"<a>x<!---->", "x"},
    };
    for (const Case& c : cases)
    {
        Doc doc(c.document);
        // Fatal, because the next line dereferences the element.
        ASSERT_NE(doc.root.m_pFirstChild, nullptr) << c.document;
        EXPECT_EQ(Str(doc.root.m_pFirstChild->m_strText), c.text) << c.document;
    }
}

TEST(XmlParser, TextOutsideElementsGoesToTheRootAndTrailingTextIsDropped)
{
    // The two inner runs are trimmed and joined on the root. " tail " has no markup after it and
    // is lost, as is the text of the unclosed element below.
    Doc doc(" lead <a>in</a> middle <b/> tail ");
    EXPECT_EQ(Str(doc.root.m_strText), "leadmiddle");
    EXPECT_EQ(ChildNames(&doc.root), "a,b");

    Doc unclosed("<r>text without end");
    EXPECT_EQ(Str(unclosed.root.m_pFirstChild->m_strText), "");
}

TEST(XmlParser, DecodesTheFourEntitiesOnly)
{
    // Decoding is a single pass: "&amp;quot;" becomes "&quot;" and is not decoded again. An "&"
    // that starts no known entity is copied, and reading goes on right after it, so "a&&lt;" gives
    // "a&<".
    struct Case
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"&lt;b&gt; &amp; &quot;q&quot;", "<b> & \"q\""},
        {"&apos; &#65; &#x41; &nbsp;", "&apos; &#65; &#x41; &nbsp;"},
        {"&amp;quot; &amp;lt;", "&quot; &lt;"},
        {"&lt &amp &quot", "&lt &amp &quot"},
        {"a&&lt;", "a&<"},
        {"&", "&"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Str(CXmlParser::DecodeEntities(CAceStr(c.in))), c.out) << c.in;

    // The closing ";" must lie inside the text: the bytes after it are not looked at.
    const char bytes[] = "&lt;";
    EXPECT_EQ(Str(CXmlParser::DecodeEntities(CAceStr(bytes, 3))), "&lt");

    // Attribute values and element text are both decoded exactly once: "&amp;amp;" ends as
    // "&amp;", not "&".
    Doc doc("<a v=\"&lt;&amp;&gt;\" w='&apos;'>&quot;x&quot; &amp;amp;</a>");
    const CXmlNode* a = doc.root.m_pFirstChild;
    EXPECT_EQ(Attr(a, "v"), "<&>");
    EXPECT_EQ(Attr(a, "w"), "&apos;");
    EXPECT_EQ(Str(a->m_strText), "\"x\" &amp;");
}

TEST(XmlParser, ReadsAttributeForms)
{
    // A quoted value runs to the same kind of quote, so the other kind and ">" may stand inside
    // it. An unquoted value ends at a blank, a tab or the end of the tag. A bare word followed by
    // a blank becomes an attribute with an empty value, and no blank is needed after a closing
    // quote.
    struct Case
    {
        const char* tag;
        const char* name;
        const char* value;
    } cases[] = {
        {"<a n=\"v w\"/>", "n", "v w"},
        {"<a n='say \"hi\" > go'/>", "n", "say \"hi\" > go"},
        {"<a n=\"it's\">", "n", "it's"},
        {"<a n=value other=1>", "n", "value"},
        {"<a n=value\tother=1>", "n", "value"},
        {"<a n=value/>", "n", "value"},
        {"<a n =\"value\">", "n", "value"},
        {"<a n= \"value\">", "n", "value"},
        {"<a n = \"value\">", "n", "value"},
        {"<a n=\"  padded  \">", "n", "padded"},
        {"<a n=\"\">", "n", ""},
        {"<a bare next=\"1\">", "bare", ""},
        {"<a bare next=\"1\">", "next", "1"},
        {"<a  x=\"1\"   y=\"2\"  >", "y", "2"},
        {"<a x=\"1\"y=\"2\">", "y", "2"},
        {"<a n=\"1\" n=\"2\">", "n", "1"},
        {"<a last>", "last", "<none>"}, // a last word without "=" or blank is no attribute
    };
    for (const Case& c : cases)
    {
        Doc doc(c.tag);
        const CXmlNode* a = doc.root.m_pFirstChild;
        // Several of these tags are never closed; the element must exist all the same.
        ASSERT_NE(a, nullptr) << c.tag;
        EXPECT_EQ(Str(a->m_strName), "a") << c.tag;
        EXPECT_EQ(Attr(a, c.name), c.value) << c.tag;
    }

    Doc twice("<a n=\"1\" n=\"2\" N=\"3\">");
    const CXmlNode* a = twice.root.m_pFirstChild;
    EXPECT_EQ(a->m_nAttrCount, 3);
    // Duplicates stay in the list in document order, so the one before the last holds "2"; a
    // lookup by name returns the first, "1".
    EXPECT_EQ(Str(a->m_pLastAttr->m_pPrev->m_strValue), "2");
    // Names are case-sensitive: "N" finds the third attribute, not the first.
    EXPECT_EQ(Attr(a, "N"), "3");
    EXPECT_EQ(CXmlParser::FindAttribute(a, nullptr), nullptr);
    EXPECT_EQ(CXmlParser::FindAttribute(nullptr, "n"), nullptr);
    // The name must match exactly; the trailing blank is not trimmed off.
    EXPECT_EQ(CXmlParser::FindAttribute(a, "n "), nullptr);
}

TEST(XmlParser, TabEndsTheElementName)
{
    // In "<b\t/>" the tab must end the name and the slash must still close the element.
    Doc doc("<a\tx=\"1\"><b\t/></a>");
    const CXmlNode* a = doc.root.m_pFirstChild;
    EXPECT_EQ(Str(a->m_strName), "a");
    EXPECT_EQ(Attr(a, "x"), "1");
    EXPECT_EQ(ChildNames(a), "b");
}

TEST(XmlParser, SurvivesMalformedMarkup)
{
    // A tag that never reaches its ">" builds no node, so "<r" gives an empty tree. An instruction
    // is abandoned at an inner "<" just like a tag, which is why the "a" inside "<?pi <a/> ?>"
    // becomes an element.
    struct Case
    {
        const char* document;
        const char* topLevel;      // names of the root's children
        const char* firstChildren; // names of the first top-level element's children
    } cases[] = {
        {"<", "", ""},
        {"<<<<", "", ""},
        {"<r", "", ""},
        {"<r><a>", "r", "a"},
        {"<r><a x=\"1\" <b>t</b></r>", "r", "b"}, // "<" inside a tag abandons it; reading resumes there
        {"<r><a x=\"<b>\">t</a></r>", "r", "a"},  // but not inside quotes
        {"<r>a < b</r>", "r", ""},
        {"<r><a n=\"unclosed></r>", "r", ""}, // the quote runs to the end: the tag is abandoned
        {"</r><r/>", "r", ""},
        {"<r><!-- a --></r><!--", "r", ""},
        {"<!DOCTYPE r [ <!ENTITY x \"y\"> ]><r/>", "r", ""},
        {"<r><?pi <a/> ?></r>", "r", "a"},
        {"<r>]]>--></r>", "r", ""},
        {"<r/>>>", "r", ""},
    };
    for (const Case& c : cases)
    {
        Doc doc(c.document);
        // Unlike an unclosed declaration, broken markup is no error; the tree holds what could be
        // read.
        EXPECT_EQ(doc.result, 0) << c.document;
        ExpectConsistent(&doc.root);
        EXPECT_EQ(ChildNames(&doc.root), c.topLevel) << c.document;
        // Some documents build no element at all; for those the check of topLevel has already said
        // everything.
        if (doc.root.m_pFirstChild)
        {
            EXPECT_EQ(ChildNames(doc.root.m_pFirstChild), c.firstChildren) << c.document;
        }
    }
}

TEST(XmlParser, EveryTruncationOfASampleParses)
{
    // Puts many constructs into one text, so the cuts below fall inside quotes, entities, CDATA, a
    // comment, the DOCTYPE and a multi-byte character.
    const std::string sample = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                                           "<!DOCTYPE quro_data>\r\n"
                                           "<!-- connection information -->\r\n"
                                           "<quro_data code=\"200\" msg='ok \"fine\"' bare >\r\n"
                                           "  <ip>1.2.3.4</ip><port>5000</port>\r\n"
                                           "  <name lang=ko>") +
                               kHongUtf8 +
                               "</name>\r\n"
                               "  <note>a &amp; b <![CDATA[ x < y ]]> &quot;c&quot;</note>\r\n"
                               "  <empty/><x\ty='1'/>\r\n"
                               "</quro_data>\r\n";
    // The uncut sample is checked first, so that a failing cut points at the cutting and not at
    // the sample.
    Doc full(sample);
    ASSERT_EQ(full.result, 0);
    const CXmlNode* data = full.root.m_pFirstChild;
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(ChildNames(data), "ip,port,name,note,empty,x");
    EXPECT_EQ(Attr(data, "msg"), "ok \"fine\"");
    EXPECT_EQ(Str(Child(data, "name")->m_strText), kHongAnsi);
    EXPECT_EQ(Str(Child(data, "note")->m_strText), "a & b x < y\"c\"");

    // Cut inside the declaration (from "<?xml" on) the document reads as nothing.
    const size_t declarationEnd = sample.find("?>") + 2;
    // Runs from the empty document up to and including the full sample.
    for (size_t n = 0; n <= sample.size(); ++n)
    {
        Doc doc(sample.substr(0, n));
        ExpectConsistent(&doc.root);
        // The declaration is 38 bytes long. Cuts of 5 to 37 bytes hold "<?xml" without its end and
        // give -1, as does the empty document. Cuts of 1 to 4 bytes are not yet a declaration, so
        // they count as broken markup with result 0.
        const bool unread = n == 0 || (n >= 5 && n < declarationEnd);
        EXPECT_EQ(doc.result, unread ? -1 : 0) << n;
        if (unread)
        {
            EXPECT_EQ(doc.root.m_nChildCount, 0) << n;
        }
        // The sample has a single top-level element, so a second child would mean a cut tag was
        // read as something else.
        EXPECT_LE(doc.root.m_nChildCount, 1) << n;
    }
}

TEST(XmlNode, ReleaseFreesEveryLevelWithoutRecursion)
{
    // Deep enough that a release calling itself once per level would risk exhausting the stack.
    const int depth = 100000;
    std::string text;
    // Each level takes 7 bytes, "<a>" and "</a>"; the spare 16 hold "deep" and "<b/>".
    text.reserve(depth * 7 + 16);
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    text += "deep";
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    text += "<b/>";

    Doc doc(text);
    EXPECT_EQ(ChildNames(&doc.root), "a,b"); // the end tags closed all the way up
    // Counts the steps down from the outermost "a", which is not counted itself: 100,000 elements
    // give 99,999 steps.
    int levels = 0;
    const CXmlNode* node = doc.root.m_pFirstChild;
    for (; node->m_pFirstChild; node = node->m_pFirstChild)
        ++levels;
    EXPECT_EQ(levels, depth - 1);
    EXPECT_EQ(Str(node->m_strText), "deep");

    doc.root.Release();
    EXPECT_EQ(doc.root.m_pFirstChild, nullptr);
    EXPECT_EQ(doc.root.m_pLastChild, nullptr);
    EXPECT_EQ(doc.root.m_nChildCount, 0);

    // An unclosed chain just as deep, freed by the root's destructor.
    Doc unclosed(text.substr(0, depth * 3));
    // The cut keeps exactly the 300,000 bytes of start tags, so one child holds the whole chain.
    EXPECT_EQ(unclosed.root.m_nChildCount, 1);
}

TEST(XmlNode, ReleaseEmptiesTheNodeAndCanBeRepeated)
{
    // Gives the root an attribute, a text and two children, so that each part Release must empty
    // has something in it.
    Doc doc("<?xml version=\"1.0\"?>top<a x=\"1\"><b/>t</a><c/>");
    ASSERT_EQ(doc.root.m_nChildCount, 2);
    doc.root.Release();
    EXPECT_EQ(doc.root.m_nChildCount, 0);
    EXPECT_EQ(doc.root.m_pFirstAttr, nullptr);
    EXPECT_EQ(doc.root.m_pLastAttr, nullptr);
    EXPECT_EQ(doc.root.m_nAttrCount, 0);
    EXPECT_TRUE(doc.root.m_strText.IsEmpty());
    // The second call meets null pointers and zero counts, and must leave them consistent.
    doc.root.Release();
    ExpectConsistent(&doc.root);

    // The emptied root reads a new document.
    CXmlParser again(&doc.root, CAceStr("<r/>"));
    EXPECT_EQ(again.Parse(), 0);
    EXPECT_EQ(ChildNames(&doc.root), "r");
}
