/*
 * Turns the simulator's JSON replies into a value tree and builds the one-line requests sent to
 * it. Parse runs a recursive-descent reader over the text and hands the tree over only when the
 * whole text was valid. The accessors then answer a missing member or a wrong kind with zero,
 * empty or a shared null value, so callers can look things up without checking first. SimRequest
 * grows its object as text, member by member, and Line closes it.
 */
#include "SimulatorJson.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// One shared null for every failed lookup, so operator[] can return a reference that stays valid
// and a chained lookup through an absent member ends in null again.
const SimJson& NullValue()
{
    static const SimJson null;
    return null;
}

// Bounds the recursion, and with it the stack: the outermost value has depth 0, so a value inside
// 65 nested arrays is refused.
constexpr int kMaxDepth = 64;

// Appends one code point as one to four UTF-8 bytes, six payload bits in each continuation byte.
// U+AC00 takes the three-byte branch and becomes EA B0 80. Surrogates must be joined or refused by
// the caller, as they are not checked here.
void AppendUtf8(std::string* out, uint32_t code)
{
    if (code < 0x80)
    {
        out->push_back(static_cast<char>(code));
    }
    else if (code < 0x800)
    {
        out->push_back(static_cast<char>(0xC0 | (code >> 6)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
    else if (code < 0x10000)
    {
        out->push_back(static_cast<char>(0xE0 | (code >> 12)));
        out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
    else
    {
        out->push_back(static_cast<char>(0xF0 | (code >> 18)));
        out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
} // namespace

// Recursive descent over the reply text; every step checks the end of the text first.
class SimJsonReader
{
public:
    explicit SimJsonReader(const std::string& text) : m_text(text) {}

    // The comma operator skips trailing blanks before the end is compared, so "{} " passes and "{}
    // x" fails.
    bool Document(SimJson* out) { return Value(out, 0) && (SkipBlanks(), m_pos == m_text.size()); }

private:
    const std::string& m_text;
    size_t m_pos = 0;

    void SkipBlanks()
    {
        // strchr also finds the terminating NUL of its list, so a NUL byte in the text would count
        // as a blank without the separate test.
        while (m_pos < m_text.size() && std::strchr(" \t\r\n", m_text[m_pos]) != nullptr &&
               m_text[m_pos] != 0)
            ++m_pos;
    }

    bool Literal(const char* word)
    {
        const size_t n = std::strlen(word);
        // compare cuts the range at the end of the text, so a word that is only partly there is
        // unequal and m_pos stays where it was.
        if (m_text.compare(m_pos, n, word) != 0) return false;
        m_pos += n;
        return true;
    }

    bool Value(SimJson* out, int depth)
    {
        if (depth > kMaxDepth) return false;
        SkipBlanks();
        if (m_pos >= m_text.size()) return false;
        const char c = m_text[m_pos];
        if (c == '{') return Object(out, depth);
        if (c == '[') return Array(out, depth);
        if (c == '"')
        {
            // String appends, so this relies on out being a fresh value; Parse, Array and Object
            // each pass a newly made one.
            out->m_kind = SimJson::Kind::String;
            return String(&out->m_text);
        }
        if (c == '-' || (c >= '0' && c <= '9')) return Number(out);
        if (Literal("true") || Literal("false"))
        {
            out->m_kind = SimJson::Kind::Bool;
            // c was read before Literal moved m_pos, so it still holds the word's first letter.
            out->m_bool = c == 't';
            return true;
        }
        if (Literal("null"))
        {
            out->m_kind = SimJson::Kind::Null;
            return true;
        }
        return false;
    }

    bool Number(SimJson* out)
    {
        const size_t start = m_pos;
        if (m_text[m_pos] == '-') ++m_pos;
        const size_t digits = m_pos;
        while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9')
            ++m_pos;
        // At least one digit is required, which refuses a lone "-".
        if (m_pos == digits) return false;
        // Fractions and exponents are read over but not kept: the simulator sends integers.
        while (m_pos < m_text.size() && std::strchr(".eE+-0123456789", m_text[m_pos]) != nullptr &&
               m_text[m_pos] != 0)
            ++m_pos;
        out->m_kind = SimJson::Kind::Number;
        // The slice keeps a fraction or exponent too; the conversions stop at the first character
        // that is no digit, so "12.5" reads as 12 and "1e3" as 1.
        out->m_text = m_text.substr(start, m_pos - start);
        return true;
    }

    bool Hex4(uint32_t* code)
    {
        // m_pos never passes the end of the text, so this unsigned subtraction cannot wrap.
        if (m_text.size() - m_pos < 4) return false;
        *code = 0;
        for (int i = 0; i < 4; ++i)
        {
            const int d = HexDigit(m_text[m_pos++]);
            if (d < 0) return false;
            *code = (*code << 4) | static_cast<uint32_t>(d);
        }
        return true;
    }

    // Decodes from the opening quote to just past the closing one. Text that ends before the
    // closing quote is a failure, and out may then hold a partial string.
    bool String(std::string* out)
    {
        ++m_pos; // the opening quote
        while (m_pos < m_text.size())
        {
            const char c = m_text[m_pos++];
            if (c == '"') return true;
            // The cast matters where char is signed: UTF-8 bytes from 0x80 would be negative there
            // and be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\')
            {
                out->push_back(c);
                continue;
            }
            if (m_pos >= m_text.size()) return false;
            const char e = m_text[m_pos++];
            switch (e)
            {
            case '"':
            case '\\':
            case '/':
                out->push_back(e);
                break;
            case 'b':
                out->push_back('\b');
                break;
            case 'f':
                out->push_back('\f');
                break;
            case 'n':
                out->push_back('\n');
                break;
            case 'r':
                out->push_back('\r');
                break;
            case 't':
                out->push_back('\t');
                break;
            case 'u':
            {
                uint32_t code = 0;
                if (!Hex4(&code)) return false;
                if (code >= 0xD800 && code < 0xDC00)
                {
                    uint32_t low = 0;
                    if (!Literal("\\u") || !Hex4(&low) || low < 0xDC00 || low >= 0xE000) return false;
                    // Each half of the pair gives ten bits: D83D DE00 yields 0x10000 + (0x3D <<
                    // 10) + 0x200 = 0x1F600. A high half without a low one after it is refused
                    // above, a lone low half below.
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                }
                else if (code >= 0xDC00 && code < 0xE000)
                {
                    return false;
                }
                AppendUtf8(out, code);
                break;
            }
            default:
                return false;
            }
        }
        return false;
    }

    bool Array(SimJson* out, int depth)
    {
        out->m_kind = SimJson::Kind::Array;
        ++m_pos;
        SkipBlanks();
        if (m_pos < m_text.size() && m_text[m_pos] == ']')
        {
            ++m_pos;
            return true;
        }
        for (;;)
        {
            // The element is built in place. The pointer to it stays good during the recursion
            // because nested values grow only their own vectors.
            out->m_elements.emplace_back();
            // After a comma a value must follow, so "[1,]" fails here; only the check before the
            // loop accepts an empty array.
            if (!Value(&out->m_elements.back(), depth + 1)) return false;
            SkipBlanks();
            if (m_pos >= m_text.size()) return false;
            const char c = m_text[m_pos++];
            if (c == ']') return true;
            if (c != ',') return false;
        }
    }

    bool Object(SimJson* out, int depth)
    {
        out->m_kind = SimJson::Kind::Object;
        ++m_pos;
        SkipBlanks();
        if (m_pos < m_text.size() && m_text[m_pos] == '}')
        {
            ++m_pos;
            return true;
        }
        for (;;)
        {
            SkipBlanks();
            if (m_pos >= m_text.size() || m_text[m_pos] != '"') return false;
            std::string key;
            if (!String(&key)) return false;
            SkipBlanks();
            if (m_pos >= m_text.size() || m_text[m_pos++] != ':') return false;
            // Members are appended in the order of the text without a search for duplicates;
            // lookups return the first of that name.
            out->m_members.emplace_back(std::move(key), SimJson());
            if (!Value(&out->m_members.back().second, depth + 1)) return false;
            SkipBlanks();
            if (m_pos >= m_text.size()) return false;
            const char c = m_text[m_pos++];
            if (c == '}') return true;
            if (c != ',') return false;
        }
    }
};

bool SimJson::Parse(const std::string& text, SimJson* out)
{
    // Parsing into a local keeps a half-built tree from reaching the caller when an error comes
    // late in the text.
    SimJson value;
    SimJsonReader reader(text);
    if (!reader.Document(&value))
    {
        *out = SimJson();
        return false;
    }
    *out = std::move(value);
    return true;
}

int64_t SimJson::AsInt() const
{
    // strtoll clamps a number beyond 64 bits to the nearest limit.
    return m_kind == Kind::Number ? std::strtoll(m_text.c_str(), nullptr, 10) : 0;
}

uint64_t SimJson::AsUint() const
{
    if (m_kind != Kind::Number) return 0;
    // Goes through the signed reading so that -1 becomes 2^64 - 1.
    if (!m_text.empty() && m_text[0] == '-') return static_cast<uint64_t>(AsInt());
    return std::strtoull(m_text.c_str(), nullptr, 10);
}

const std::string& SimJson::AsString() const
{
    static const std::string empty;
    return m_kind == Kind::String ? m_text : empty;
}

const SimJson& SimJson::operator[](const char* key) const
{
    // A linear search that needs no check of the kind, since only objects ever get members.
    for (const auto& member : m_members)
        if (member.first == key) return member.second;
    return NullValue();
}

bool SimJson::Has(const char* key) const
{
    for (const auto& member : m_members)
        if (member.first == key) return true;
    return false;
}

// The body stays an open object, without its closing brace. As "cmd" is already in it, every later
// member can start with a comma.
SimRequest::SimRequest(const char* cmd) : m_body("{\"cmd\":" + Quote(cmd)) {}

SimRequest& SimRequest::Number(const char* key, int64_t value)
{
    return Raw(key, std::to_string(value));
}

SimRequest& SimRequest::Unsigned(const char* key, uint64_t value)
{
    return Raw(key, std::to_string(value));
}

SimRequest& SimRequest::Flag(const char* key, bool value)
{
    return Raw(key, value ? "true" : "false");
}

SimRequest& SimRequest::Text(const char* key, const std::string& value)
{
    return Raw(key, Quote(value));
}

// All the typed setters end here. The key is quoted but the value is inserted unchecked, so it
// must already be valid JSON, without a line break because a request is one line.
SimRequest& SimRequest::Raw(const char* key, const std::string& json)
{
    m_body += "," + Quote(key) + ":" + json;
    return *this;
}

std::string SimRequest::Line() const
{
    // The brace goes on a copy, so Line can be called repeatedly and members can still be added
    // afterwards.
    return m_body + "}\n";
}

std::string SimRequest::Quote(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text)
    {
        const unsigned char b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\')
        {
            out += '\\';
            out += c;
        }
        else if (b < 0x20 || b >= 0x7F)
        {
            // Bytes from 0x80 travel as U+0080..U+00FF, which the simulator reads back as the
            // same bytes where it takes text literally (head field texts).
            char escape[8];
            // Six characters and the NUL fit the buffer, because a byte needs no more than two of
            // the four hex digits.
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(b));
            out += escape;
        }
        else
        {
            out += c;
        }
    }
    return out + "\"";
}

std::string SimRequest::Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes)
    {
        // Without the cast, a byte from 0x80 could be negative and index before the table.
        const unsigned char b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

bool SimRequest::Unhex(const std::string& hex, std::string* bytes)
{
    // Cleared first, so a refused text leaves nothing behind; bytes must therefore not be the same
    // string as hex. Empty text succeeds with no bytes, and both letter cases are read: "4f4B"
    // gives "OK".
    bytes->clear();
    if (hex.size() % 2 != 0) return false;
    for (size_t i = 0; i < hex.size(); i += 2)
    {
        const int high = HexDigit(hex[i]);
        const int low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0)
        {
            bytes->clear();
            return false;
        }
        bytes->push_back(static_cast<char>(high * 16 + low));
    }
    return true;
}
