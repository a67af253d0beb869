#include "xml/XmlParser.h"

#include <cstring>
#include <new>
#include <string>

#include "platform/CodePage.h"
#include "util/TextFunctions.h"

namespace
{
// CAceStr holds at most this many bytes.
constexpr int64_t kMaxTextCapacity = 0x7FFFFFFE;

bool IsBlank(char c)
{
    return c == ' ';
}

bool IsBlankOrTab(char c)
{
    return c == ' ' || c == '\t';
}

bool IsQuote(char c)
{
    return c == '"' || c == '\'';
}

std::string Key(const CAceStr& name)
{
    return std::string(name.Data(), static_cast<size_t>(name.Length()));
}

bool BytesAt(const char* text, int32_t length, int32_t at, const char* pattern, int32_t n)
{
    return at >= 0 && length - at >= n && std::memcmp(text + at, pattern, static_cast<size_t>(n)) == 0;
}
} // namespace

CXmlParser::CXmlParser(CXmlNode* root, const CAceStr& document) : m_pRoot(root), m_strDocument(document) {}

int CXmlParser::Parse()
{
    if (!m_pRoot || m_strDocument.Length() <= 0) return -1;
    if (!ReadDeclarations()) return -1;
    ConvertEncoding();

    const char* doc = m_strDocument.Data();
    const int32_t length = m_strDocument.Length();
    CXmlNode* current = m_pRoot;
    int32_t textStart = 0;
    m_nPosition = 0;
    m_openNames.clear();
    // Text between markup is pending from textStart up to the "<" that ends it; text after the
    // last markup is dropped.
    while (m_nPosition < length && doc[m_nPosition] != 0)
    {
        const int32_t at = m_nPosition++;
        if (doc[at] != '<') continue;
        const bool pending = at > textStart;
        if (BytesAt(doc, length, at, "<![CDATA[", 9))
        {
            // The text in front of a CDATA section is kept as it is, blanks and line breaks too.
            if (pending) AppendText(current, m_strDocument.Mid(textStart, at));
            const int32_t close = m_strDocument.Find("]]>", 3, at + 1);
            CAceStr content;
            if (close >= 0)
            {
                content = m_strDocument.Mid(at + 9, close).Trim();
                m_nPosition = close + 3;
            }
            else
            {
                // An unclosed section runs to the end, its opening included.
                content = m_strDocument.Mid(at, length).Trim();
                m_nPosition = length;
            }
            if (!content.IsEmpty()) AppendText(current, content);
        }
        else
        {
            if (pending)
            {
                const CAceStr text = m_strDocument.Mid(textStart, at).Trim();
                if (!text.IsEmpty()) AppendText(current, text);
            }
            if (CXmlNode* next = ParseTag(current, m_nPosition)) current = next;
        }
        textStart = m_nPosition;
    }
    return 0;
}

int CXmlParser::ReadDeclarations()
{
    // Every "<?xml" in the document, in any letter case, adds its attributes to the root.
    const char* doc = m_strDocument.Data();
    const int32_t length = m_strDocument.Length();
    for (int32_t i = 0; i <= length - 5; ++i)
    {
        if (!EqualsNoCase(doc + i, "<?xml", 5)) continue;
        const int32_t close = m_strDocument.Find("?>", 2, i);
        if (close < 0) return 0;
        if (!ParseAttributes(m_pRoot, m_strDocument.Mid(i + 5, close))) m_bOutOfMemory = true;
        i = close;
    }
    return 1;
}

void CXmlParser::ConvertEncoding()
{
    // Without an encoding the document is taken as EUC-KR, which needs no conversion.
    const CXmlAttribute* encoding = FindAttribute(m_pRoot, "encoding");
    if (!encoding || encoding->m_strValue.IsEmpty() || !EqualsNoCase(encoding->m_strValue.Data(), "UTF-8", 0))
        return;
    std::string converted;
    if (!platform::Utf8ToAnsi(m_strDocument.Data(), static_cast<size_t>(m_strDocument.Length()), converted))
    {
        m_strDocument.Clear();
        return;
    }
    m_strDocument = converted.c_str(); // up to the first 0 byte
}

CXmlNode* CXmlParser::ParseTag(CXmlNode* current, int32_t start)
{
    const char* doc = m_strDocument.Data();
    const int32_t length = m_strDocument.Length();
    if (start < 0) start = 0;
    if (start > length) start = length;
    m_nPosition = start;

    if (BytesAt(doc, length, start, "!--", 3))
    {
        const int32_t close = m_strDocument.Find("-->", 3, start + 3);
        m_nPosition = close >= 0 ? close + 3 : length;
        return current;
    }
    // Document types, processing instructions and the declaration are read over and skipped.
    const bool skipped = start < length && (doc[start] == '!' || doc[start] == '?');

    int32_t nameEnd = -1;
    int32_t close = start;
    char quote = 0;
    for (;; ++close)
    {
        if (close >= length || doc[close] == 0)
        {
            // Unterminated: nothing is built. A 0 byte stays next, so the main pass stops there.
            m_nPosition = close;
            return nullptr;
        }
        const char c = doc[close];
        if (quote)
        {
            if (c == quote) quote = 0;
        }
        else if (IsQuote(c))
            quote = c;
        else if (c == '>')
            break;
        else if (c == '<')
        {
            // A tag cut short: reading resumes at this "<", which begins the next tag.
            m_nPosition = close;
            return current;
        }
        else if (IsBlankOrTab(c) && nameEnd < 0)
            nameEnd = close;
    }
    m_nPosition = close + 1;
    if (skipped) return current;

    const bool selfClosing = close > start && doc[close - 1] == '/';
    const int32_t contentEnd = selfClosing ? close - 1 : close;
    CAceStr name = m_strDocument.Mid(start, nameEnd >= 0 ? nameEnd : contentEnd);

    if (name.Length() > 0 && name.Data()[0] == '/')
    {
        // An end tag closes the nearest open element of that name and all inside it; the
        // document node never matches, so an end tag that names no open element is ignored.
        const CAceStr target = name.Mid(1, -1);
        if (m_openNames.find(Key(target)) == m_openNames.end()) return current;
        for (CXmlNode* node = current; node && node->m_pParent; node = node->m_pParent)
        {
            if (CAceStr::Equals(node->m_strName, target))
            {
                CloseLevels(current, node);
                return node->m_pParent;
            }
        }
        return current;
    }

    // A tag with nothing in it ("<>", "< />") names no element: no node is built, so a run of
    // them costs no memory.
    bool blank = true;
    for (int32_t i = start; i < contentEnd && blank; ++i)
        blank = IsBlankOrTab(doc[i]);
    if (blank) return nullptr;

    CXmlNode* node = new (std::nothrow) CXmlNode;
    if (!node)
    {
        m_bOutOfMemory = true;
        return nullptr;
    }
    node->m_strName = name;
    current->AddChild(node);
    if (nameEnd >= 0 && !ParseAttributes(node, m_strDocument.Mid(nameEnd + 1, contentEnd)))
        m_bOutOfMemory = true;
    if (selfClosing) return nullptr;
    ++m_openNames[Key(node->m_strName)];
    return node;
}

void CXmlParser::CloseLevels(CXmlNode* innermost, const CXmlNode* outermost)
{
    for (CXmlNode* node = innermost; node && node != outermost->m_pParent; node = node->m_pParent)
    {
        const auto open = m_openNames.find(Key(node->m_strName));
        if (open != m_openNames.end() && --open->second <= 0) m_openNames.erase(open);
    }
}

bool CXmlParser::ParseAttributes(CXmlNode* node, const CAceStr& text)
{
    if (!node) return true;
    const char* s = text.Data();
    const int32_t length = text.Length();
    int32_t p = 0;
    while (p < length && s[p] != 0)
    {
        while (p < length && IsBlank(s[p]))
            ++p;
        const int32_t nameStart = p;
        int32_t nameEnd = -1;
        bool hasValue = false;
        for (; p < length && s[p] != 0; ++p)
        {
            const char c = s[p];
            if (c == '=')
            {
                if (nameEnd < 0) nameEnd = p;
                hasValue = true;
            }
            else if (IsBlank(c))
            {
                if (nameEnd < 0) nameEnd = p;
            }
            else if (nameEnd >= 0)
                break;
        }
        if (nameEnd < 0) break; // a last word without blank or "=" is no attribute

        // The value starts at the first byte after "=" that is no blank, so name= "value" and
        // name = "value" read like name="value".
        int32_t valueStart = p;
        int32_t valueEnd = p;
        if (hasValue)
        {
            char quote = 0;
            valueEnd = -1;
            for (; p < length && s[p] != 0; ++p)
            {
                const char c = s[p];
                if (quote)
                {
                    if (c == quote)
                    {
                        valueEnd = p++;
                        break;
                    }
                }
                else if (IsQuote(c))
                {
                    quote = c;
                    valueStart = p + 1;
                }
                else if (IsBlankOrTab(c))
                    break;
            }
            if (valueEnd < 0) valueEnd = p;
        }

        CXmlAttribute* attribute = new (std::nothrow) CXmlAttribute;
        if (!attribute) return false;
        attribute->m_strName = text.Mid(nameStart, nameEnd).Trim();
        attribute->m_strValue = DecodeEntities(text.Mid(valueStart, valueEnd).Trim());
        node->AddAttribute(attribute);
    }
    return true;
}

void CXmlParser::AppendText(CXmlNode* node, const CAceStr& text)
{
    if (!node) return;
    const CAceStr decoded = DecodeEntities(text);
    CAceStr& joined = node->m_strText;
    if (joined.IsEmpty())
    {
        joined = decoded;
        return;
    }
    // The text's block grows by doubling, so that many runs join in linear time.
    const int64_t length = static_cast<int64_t>(joined.Length()) + decoded.Length();
    if (length > joined.Capacity())
    {
        int64_t capacity = static_cast<int64_t>(joined.Capacity()) * 2;
        if (capacity < length) capacity = length;
        if (capacity > kMaxTextCapacity) capacity = length;
        if (capacity <= kMaxTextCapacity) joined.Malloc(static_cast<int>(capacity), 1);
    }
    joined.Append(decoded.Data(), decoded.Length());
}

CAceStr CXmlParser::DecodeEntities(const CAceStr& text)
{
    struct Entity
    {
        const char* text;
        int32_t length;
        char byte;
    };
    static const Entity kEntities[] = {
        {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&amp;", 5, '&'}, {"&quot;", 6, '"'}};

    const char* s = text.Data();
    const int32_t length = text.Length();
    std::string out;
    out.reserve(static_cast<size_t>(length > 0 ? length : 0));
    for (int32_t i = 0; i < length;)
    {
        if (s[i] == '&')
        {
            const Entity* match = nullptr;
            for (const Entity& entity : kEntities)
            {
                if (BytesAt(s, length, i, entity.text, entity.length))
                {
                    match = &entity;
                    break;
                }
            }
            if (match)
            {
                out.push_back(match->byte);
                i += match->length;
                continue;
            }
        }
        out.push_back(s[i++]);
    }
    if (out.empty()) return CAceStr("");
    return CAceStr(out.data(), static_cast<int>(out.size()));
}

CXmlAttribute* CXmlParser::FindAttribute(const CXmlNode* node, const char* name)
{
    if (!node || !name) return nullptr;
    const size_t n = std::strlen(name);
    for (CXmlAttribute* attribute = node->m_pFirstAttr; attribute; attribute = attribute->m_pNext)
    {
        const CAceStr& candidate = attribute->m_strName;
        if (static_cast<size_t>(candidate.Length()) == n && std::memcmp(candidate.Data(), name, n) == 0)
            return attribute;
    }
    return nullptr;
}
