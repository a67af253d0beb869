#include "xml/XmlNode.h"

CXmlNode::~CXmlNode()
{
    Release();
}

void CXmlNode::ReleaseAttributes()
{
    CXmlAttribute* attribute = m_pFirstAttr;
    while (attribute)
    {
        CXmlAttribute* next = attribute->m_pNext;
        delete attribute;
        attribute = next;
    }
    m_pFirstAttr = nullptr;
    m_pLastAttr = nullptr;
    m_nAttrCount = 0;
}

void CXmlNode::Release()
{
    m_strName.Clear();
    m_strText.Clear();
    ReleaseAttributes();

    // Nodes still to free, chained through their next-sibling links. Before a node is freed
    // its children are spliced in front of the chain, so nothing is ever freed recursively.
    CXmlNode* pending = m_pFirstChild;
    m_pFirstChild = nullptr;
    m_pLastChild = nullptr;
    m_nChildCount = 0;
    while (pending)
    {
        CXmlNode* node = pending;
        pending = node->m_pNext;
        if (node->m_pFirstChild)
        {
            node->m_pLastChild->m_pNext = pending;
            pending = node->m_pFirstChild;
            node->m_pFirstChild = nullptr;
            node->m_pLastChild = nullptr;
            node->m_nChildCount = 0;
        }
        delete node; // childless by now: frees its strings and attributes only
    }
}

void CXmlNode::AddChild(CXmlNode* child)
{
    child->m_pParent = this;
    child->m_pPrev = m_pLastChild;
    child->m_pNext = nullptr;
    if (m_pLastChild)
        m_pLastChild->m_pNext = child;
    else
        m_pFirstChild = child;
    m_pLastChild = child;
    ++m_nChildCount;
}

void CXmlNode::AddAttribute(CXmlAttribute* attribute)
{
    attribute->m_pPrev = m_pLastAttr;
    attribute->m_pNext = nullptr;
    if (m_pLastAttr)
        m_pLastAttr->m_pNext = attribute;
    else
        m_pFirstAttr = attribute;
    m_pLastAttr = attribute;
    ++m_nAttrCount;
}
