#pragma once
// The small JSON the simulator's control protocol speaks: a value tree read from one reply
// line, and a writer for one request object. Numbers are integers (kept as their text and read
// as 64-bit signed or unsigned); strings are UTF-8.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class SimJson
{
public:
    enum class Kind
    {
        Null,
        Bool,
        Number,
        String,
        Array,
        Object
    };

    // Reads one complete document; false (and *out left null) on any syntax error.
    static bool Parse(const std::string& text, SimJson* out);

    Kind GetKind() const { return m_kind; }
    bool IsNull() const { return m_kind == Kind::Null; }
    bool AsBool() const { return m_kind == Kind::Bool && m_bool; }
    int64_t AsInt() const;               // 0 unless a number
    uint64_t AsUint() const;             // 0 unless a number; negative numbers wrap
    const std::string& AsString() const; // the text of a string, else empty
    const std::vector<SimJson>& Elements() const { return m_elements; } // of an array
    // The member of an object; a null value when absent or not an object.
    const SimJson& operator[](const char* key) const;
    bool Has(const char* key) const;

private:
    friend class SimJsonReader;
    Kind m_kind = Kind::Null;
    bool m_bool = false;
    std::string m_text; // a string's text or a number's digits
    std::vector<SimJson> m_elements;
    std::vector<std::pair<std::string, SimJson>> m_members;
};

// One request: {"cmd": ..., members in the order they were added}.
class SimRequest
{
public:
    explicit SimRequest(const char* cmd);
    SimRequest& Number(const char* key, int64_t value);
    SimRequest& Unsigned(const char* key, uint64_t value);
    SimRequest& Flag(const char* key, bool value);
    SimRequest& Text(const char* key, const std::string& value); // bytes below 0x80 only
    SimRequest& Raw(const char* key, const std::string& json);   // a JSON value as it is
    std::string Line() const;                                    // the object and its line break

    // A JSON string literal of text (control characters escaped).
    static std::string Quote(const std::string& text);
    // Upper-case hexadecimal of bytes, as the simulator reads and writes them.
    static std::string Hex(const std::string& bytes);
    // The bytes of hexadecimal text; false when it is not an even number of hex digits.
    static bool Unhex(const std::string& hex, std::string* bytes);

private:
    std::string m_body;
};
