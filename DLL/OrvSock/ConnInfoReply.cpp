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
} // namespace

int32_t PortOrZero(int64_t value)
{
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
    return reply;
}
