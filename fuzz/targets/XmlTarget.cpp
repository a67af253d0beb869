// The XML reader: any bytes into a tree whose links agree with each other.

#include "FuzzTargets.h"

#include <cstring>

#include "xml/XmlNode.h"
#include "xml/XmlParser.h"

namespace
{
bool SameBytes(const CAceStr& a, const CAceStr& b)
{
    return a.Length() == b.Length() && std::memcmp(a.Data(), b.Data(), static_cast<size_t>(a.Length())) == 0;
}

// The links of one node's attributes and children agree with its counts.
void CheckNode(const CXmlNode* node)
{
    int32_t attributes = 0;
    const CXmlAttribute* previousAttribute = nullptr;
    for (const CXmlAttribute* a = node->m_pFirstAttr; a; a = a->m_pNext)
    {
        FUZZ_CHECK(a->m_pPrev == previousAttribute);
        previousAttribute = a;
        ++attributes;
        // Names and values come trimmed; decoding the four entities adds no blank.
        FUZZ_CHECK(SameBytes(a->m_strName.Trim(), a->m_strName));
        FUZZ_CHECK(SameBytes(a->m_strValue.Trim(), a->m_strValue));
    }
    FUZZ_CHECK(node->m_pLastAttr == previousAttribute);
    FUZZ_CHECK(node->m_nAttrCount == attributes);

    int32_t children = 0;
    const CXmlNode* previousChild = nullptr;
    for (const CXmlNode* c = node->m_pFirstChild; c; c = c->m_pNext)
    {
        FUZZ_CHECK(c->m_pParent == node);
        FUZZ_CHECK(c->m_pPrev == previousChild);
        previousChild = c;
        ++children;
    }
    FUZZ_CHECK(node->m_pLastChild == previousChild);
    FUZZ_CHECK(node->m_nChildCount == children);
}
} // namespace

int FuzzXml(const uint8_t* data, size_t size)
{
    FuzzInit();
    const CAceStr document(reinterpret_cast<const char*>(data), static_cast<int>(size));
    CXmlNode root;
    CXmlParser parser(&root, document);
    const int rc = parser.Parse();
    FUZZ_CHECK(rc == 0 || rc == -1);
    if (rc == -1) FUZZ_CHECK(root.m_pFirstChild == nullptr);
    FUZZ_CHECK(root.m_pParent == nullptr && root.m_strName.IsEmpty());

    // Every node in document order, without recursion: the tree may be as deep as the input is
    // long.
    const CXmlNode* node = &root;
    while (node)
    {
        CheckNode(node);
        if (node->m_pFirstChild)
        {
            node = node->m_pFirstChild;
            continue;
        }
        while (node && node != &root && !node->m_pNext)
            node = node->m_pParent;
        node = node && node != &root ? node->m_pNext : nullptr;
    }

    // The attribute look-up finds the first of a name, and nothing for a null name.
    FUZZ_CHECK(CXmlParser::FindAttribute(&root, nullptr) == nullptr);
    if (root.m_pFirstAttr)
    {
        const CAceStr& name = root.m_pFirstAttr->m_strName;
        if (static_cast<int>(std::strlen(name.Data())) == name.Length())
            FUZZ_CHECK(CXmlParser::FindAttribute(&root, name.Data()) == root.m_pFirstAttr);
    }
    root.Release();
    FUZZ_CHECK(root.m_pFirstChild == nullptr && root.m_nChildCount == 0 && root.m_nAttrCount == 0);
    return 0;
}
