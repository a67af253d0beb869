#pragma once
// The tree the XML reader builds: elements with their attributes, children and text. Readers
// walk the link fields directly; a node owns its attributes and children.

#include <cstdint>

#include "util/AceStr.h"

class CXmlAttribute
{
public:
    CXmlAttribute() = default;
    CXmlAttribute(const CXmlAttribute&) = delete;
    CXmlAttribute& operator=(const CXmlAttribute&) = delete;

    CXmlAttribute* m_pPrev = nullptr;
    CXmlAttribute* m_pNext = nullptr;
    CAceStr m_strName;  // trimmed
    CAceStr m_strValue; // without its quotes, trimmed and entity-decoded
};

class CXmlNode
{
public:
    CXmlNode() = default;
    ~CXmlNode();
    CXmlNode(const CXmlNode&) = delete;
    CXmlNode& operator=(const CXmlNode&) = delete;

    // Clears name and text and frees every attribute and descendant. The node itself stays,
    // empty, still linked to its parent and siblings. Works without recursion, so trees of any
    // depth are released in constant stack.
    void Release();

    // Links child after the last child and takes it over.
    void AddChild(CXmlNode* child);
    // Links attribute after the last attribute and takes it over.
    void AddAttribute(CXmlAttribute* attribute);

    CXmlNode* m_pPrev = nullptr;
    CXmlNode* m_pNext = nullptr;
    CXmlNode* m_pParent = nullptr;
    CXmlNode* m_pFirstChild = nullptr;
    CXmlNode* m_pLastChild = nullptr;
    int32_t m_nChildCount = 0;
    CAceStr m_strName; // as written in the start tag; empty for the document node
    CAceStr m_strText; // character data, runs joined without separator
    CXmlAttribute* m_pFirstAttr = nullptr;
    CXmlAttribute* m_pLastAttr = nullptr;
    int32_t m_nAttrCount = 0;

private:
    void ReleaseAttributes();
};
