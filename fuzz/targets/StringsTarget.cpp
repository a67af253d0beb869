// The string and list parsers: the separator search and the split of a list, decimal numbers,
// the fixed-width field reader, case-blind comparison and the byte-string search and slices.
// Input: one byte (low three bits: pattern length m, the rest: a field width), m pattern bytes,
// then the text.

#include "FuzzTargets.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "util/AceStr.h"
#include "util/StringList.h"
#include "util/TextFunctions.h"

namespace
{
char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool AllDigits(std::string_view s)
{
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return !s.empty();
}

void CheckListSplit(const std::string& text, const std::string& pattern)
{
    const int n = static_cast<int>(text.size());
    const int m = static_cast<int>(pattern.size());
    // The leftmost occurrence, as a plain search finds it.
    const size_t plain = m > 0 ? std::string_view(text).find(pattern) : std::string::npos;
    const int found = CEStringList::Search(text.data(), n, pattern.data(), m);
    FUZZ_CHECK(found == (plain == std::string::npos ? -1 : static_cast<int>(plain)));

    CEStringList list;
    const int count = list.Split(text.data(), n, pattern.data(), m);
    FUZZ_CHECK(count == list.GetCount());
    FUZZ_CHECK(count >= 1);
    // The pieces, joined with the separator again, are the text; none holds the separator.
    std::string joined;
    for (int i = 0; i < count; ++i)
    {
        EString::_Buffer* piece = list.GetAt(i);
        FUZZ_CHECK(piece != nullptr);
        if (!piece) return;
        const std::string bytes(piece->pData ? piece->pData : "", static_cast<size_t>(piece->nLength));
        if (m > 0) FUZZ_CHECK(bytes.find(pattern) == std::string::npos);
        if (i > 0) joined += pattern;
        joined += bytes;
    }
    FUZZ_CHECK(joined == text);
    if (m == 0) FUZZ_CHECK(count == 1);
}

void CheckDecimal(const std::string& text)
{
    const int n = static_cast<int>(text.size());
    // The default only shows for a text that is no number.
    const int64_t a = ParseDecimal(text.data(), n, 7);
    const int64_t b = ParseDecimal(text.data(), n, -7);
    if (a != b) FUZZ_CHECK(a == 7 && b == -7);
    // A number reads up to the first NUL.
    const std::string cstring(text.c_str());
    if (!cstring.empty()) FUZZ_CHECK(ParseDecimal(cstring.c_str(), 0, 7) == a);
    const std::string_view digits =
        std::string_view(cstring).substr(!cstring.empty() && cstring[0] == '-' ? 1 : 0);
    if (AllDigits(digits) && digits.size() <= 18) FUZZ_CHECK(a == std::strtoll(cstring.c_str(), nullptr, 10));
    if (!digits.empty() && !AllDigits(digits)) FUZZ_CHECK(a == 7);
}

void CheckReader(const std::string& text, int width)
{
    const std::string cstring(text.c_str());
    CEStringReader reader(cstring.c_str());
    FUZZ_CHECK(reader.m_nLength == static_cast<int32_t>(cstring.size()));
    for (int field = 0; field < 64; ++field)
    {
        const int32_t at = reader.m_nPos;
        int value = -2;
        const int more = reader.ReadInt(value, width);
        const int32_t used = width > 0 ? width : (reader.m_nLength > at ? reader.m_nLength - at : 0);
        FUZZ_CHECK(reader.m_nPos == at + used);
        FUZZ_CHECK(more == (reader.m_nPos <= reader.m_nLength ? 1 : 0));
        // A field of nothing but digits (short enough not to wrap) is its number.
        if (at + used <= reader.m_nLength && used <= 9)
        {
            const std::string_view piece =
                std::string_view(cstring).substr(static_cast<size_t>(at), static_cast<size_t>(used));
            if (AllDigits(piece)) FUZZ_CHECK(value == std::atoi(std::string(piece).c_str()));
        }
        if (!more || used == 0) break;
    }
}

void CheckNoCase(const std::string& text, const std::string& pattern)
{
    // Over the first k bytes of both: equal when no NUL lies inside and the bytes match but for
    // the case of ASCII letters.
    const size_t k = std::min(text.size(), pattern.size());
    if (k == 0) return;
    bool expected = true;
    for (size_t i = 0; i < k; ++i)
        expected = expected && text[i] != 0 && pattern[i] != 0 && Lower(text[i]) == Lower(pattern[i]);
    FUZZ_CHECK(EqualsNoCase(text.data(), pattern.data(), static_cast<int>(k)) == (expected ? 1 : 0));
    std::string upper(text.c_str());
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    FUZZ_CHECK(EqualsNoCase(text.c_str(), upper.c_str(), 0) == 1);
}

void CheckAceStr(const std::string& text, const std::string& pattern, int from)
{
    const CAceStr s(text.data(), static_cast<int>(text.size()));
    FUZZ_CHECK(s.Length() == static_cast<int>(text.size()));
    if (!pattern.empty())
    {
        const int found = s.Find(pattern.data(), static_cast<int>(pattern.size()), from);
        const size_t plain = static_cast<size_t>(from) <= text.size()
                                 ? text.find(pattern, static_cast<size_t>(from))
                                 : std::string::npos;
        FUZZ_CHECK(found == (plain == std::string::npos ? -1 : static_cast<int>(plain)));
    }
    // Slices stay inside the text; a negative start counts from the end.
    const int length = s.Length();
    for (int start : {from, -from, 0})
        for (int end : {-1, from + 3, length, 0})
        {
            const CAceStr mid = s.Mid(start, end);
            FUZZ_CHECK(mid.Length() >= 0 && mid.Length() <= length);
            int first = start < 0 ? start + length : start;
            if (first < 0) first = 0;
            if (mid.Length() > 0)
                FUZZ_CHECK(std::memcmp(mid.Data(), text.data() + first, static_cast<size_t>(mid.Length())) ==
                           0);
        }
    const CAceStr trimmed = s.Trim();
    FUZZ_CHECK(trimmed.Length() <= length);
    const CAceStr twice = trimmed.Trim();
    FUZZ_CHECK(twice.Length() == trimmed.Length());
}
} // namespace

int FuzzStrings(const uint8_t* data, size_t size)
{
    FuzzInit();
    if (size < 1) return 0;
    const size_t m = data[0] & 0x07;
    const int width = data[0] >> 3;
    if (size - 1 < m) return 0;
    const std::string pattern(reinterpret_cast<const char*>(data + 1), m);
    const std::string text(reinterpret_cast<const char*>(data + 1 + m), size - 1 - m);

    CheckListSplit(text, pattern);
    CheckDecimal(text);
    CheckReader(text, width);
    CheckNoCase(text, pattern);
    CheckAceStr(text, pattern, width);
    return 0;
}
