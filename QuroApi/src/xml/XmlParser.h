#pragma once
// A small non-validating XML reader over a byte string. It knows elements, attributes, text,
// the XML declaration, comments, CDATA sections and four entities, and never rejects a
// document: malformed markup yields whatever tree the reading rules give.
//
//     CXmlNode root;
//     CXmlParser parser(&root, body);
//     parser.Parse();
//     for (CXmlNode* node = root.m_pFirstChild; node; node = node->m_pNext) ...

#include <cstdint>
#include <string>
#include <unordered_map>

#include "util/AceStr.h"
#include "xml/XmlNode.h"

class CXmlParser
{
public:
    // root: an empty node of the caller's, which receives the tree and is released by the caller.
    CXmlParser(CXmlNode* root, const CAceStr& document);
    CXmlParser(const CXmlParser&) = delete;
    CXmlParser& operator=(const CXmlParser&) = delete;

    // Reads the document into the root: 0 after reading, -1 when the document is empty or an
    // XML declaration has no closing "?>" (then nothing is read).
    int Parse();

    // The first attribute of node whose name has exactly the bytes of name; null when there is
    // none, when name is null or when node is null.
    static CXmlAttribute* FindAttribute(const CXmlNode* node, const char* name);

    // Replaces &lt; &gt; &amp; and &quot; in one left-to-right pass; every other "&" stays.
    static CAceStr DecodeEntities(const CAceStr& text);

    // Decodes text and appends it to the node's text without a separator.
    static void AppendText(CXmlNode* node, const CAceStr& text);

    // Reads name=value pairs from text into node's attribute list; false when an attribute
    // could not be allocated (the list then lacks it and those after it).
    static bool ParseAttributes(CXmlNode* node, const CAceStr& text);

    // Set when a node or attribute could not be allocated: the tree then lacks it.
    bool OutOfMemory() const { return m_bOutOfMemory; }

    CXmlNode* m_pRoot;
    CAceStr m_strDocument; // replaced by its converted form when the document is UTF-8
    int32_t m_nPosition = 0;

private:
    bool m_bOutOfMemory = false;

    int ReadDeclarations();
    void ConvertEncoding();

    // Reads the markup that starts at start (the byte after "<") with current as the open
    // element, and leaves the position after what it read. Returns the node that is open next,
    // or null when it stays current.
    CXmlNode* ParseTag(CXmlNode* current, int32_t start);
    void CloseLevels(CXmlNode* innermost, const CXmlNode* outermost);

    // Names of the open elements from the current node up to the root (exclusive), counted:
    // an end tag that names none of them is ignored without walking the ancestors, which keeps
    // many stray end tags inside deep nesting linear.
    std::unordered_map<std::string, int32_t> m_openNames;
};
