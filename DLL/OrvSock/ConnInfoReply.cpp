#include "ConnInfoReply.h"

#include "util/TextFunctions.h"
#include "xml/XmlNode.h"
#include "xml/XmlParser.h"

namespace
{
// The first child of node whose name is exactly name.
const CXmlNode* FindChild(const CXmlNode* node, const char* name)
{
    const CAceStr wanted(name);
    for (const CXmlNode* child = node ? node->m_pFirstChild : nullptr; child; child = child->m_pNext)
        if (CAceStr::Equals(child->m_strName, wanted)) return child;
    return nullptr;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A plain decimal number 0-255: one to three digits, no leading zero.
bool IsAddressPart(const char* part, int n)
{
    if (n < 1 || n > 3 || (n > 1 && part[0] == '0')) return false;
    int value = 0;
    for (int i = 0; i < n; ++i)
    {
        if (!IsDigit(part[i])) return false;
        value = value * 10 + (part[i] - '0');
    }
    return value <= 255;
}
} // namespace

bool IsServerHost(const char* host, int length)
{
    if (!host || length <= 0) return false;
    for (int i = 0; i < length; ++i)
    {
        const char c = host[i];
        if (!IsLetter(c) && !IsDigit(c) && c != '-' && c != '.') return false;
    }
    // Four plain numbers: an address.
    int parts = 0;
    bool plainAddress = true;
    for (int start = 0; start <= length && plainAddress;)
    {
        int end = start;
        while (end < length && host[end] != '.')
            ++end;
        plainAddress = IsAddressPart(host + start, end - start) && ++parts <= 4;
        start = end + 1;
    }
    if (plainAddress && parts == 4) return true;
    // A name: its last part (before a closing dot) begins with a letter, as every top-level name
    // does, so that it is never read as a number in any form.
    int last = length;
    if (host[last - 1] == '.') --last;
    int first = last;
    while (first > 0 && host[first - 1] != '.')
        --first;
    return first < last && IsLetter(host[first]);
}

int32_t PortOrZero(int64_t value)
{
    // 65535 is kept, while 65536, 0 and negative numbers become 0.
    return value >= 1 && value <= 65535 ? static_cast<int32_t>(value) : 0;
}

ConnInfoReply ReadConnInfoReply(const CAceStr& body)
{
    ConnInfoReply reply;
    CXmlNode root;
    CXmlParser parser(&root, body);
    parser.Parse(); // an unusable reply simply lacks the elements looked for below
    // A tree that lacks what memory could not hold tells nothing about the reply.
    if (parser.OutOfMemory())
    {
        reply.kind = ConnInfoReply::Kind::Unread;
        return reply;
    }

    const CXmlNode* data = FindChild(&root, "quro_data");
    if (!data) return reply;
    const CXmlAttribute* codeAttr = CXmlParser::FindAttribute(data, "code");
    reply.code = codeAttr ? ParseDecimal(codeAttr->m_strValue.Data(), codeAttr->m_strValue.Length(), 0) : 0;
    if (reply.code != 200)
    {
        reply.kind = ConnInfoReply::Kind::Refused;
        return reply;
    }
    reply.kind = ConnInfoReply::Kind::Server;
    const CXmlNode* ip = FindChild(data, "ip");
    const CXmlNode* port = FindChild(data, "port");
    reply.server = ip ? ip->m_strText : CAceStr("");
    reply.port = port ? PortOrZero(ParseDecimal(port->m_strText.Data(), port->m_strText.Length(), 0)) : 0;
    if (!reply.server.IsEmpty() && !IsServerHost(reply.server.Data(), reply.server.Length()))
    {
        reply.kind = ConnInfoReply::Kind::BadHost;
        reply.port = 0;
    }
    return reply;
}
