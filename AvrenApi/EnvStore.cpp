#include "EnvStore.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/FileSystem.h"
#include "platform/Module.h"
#include "platform/NamedLock.h"
#include "platform/Process.h"
#include "platform/UserFolder.h"

namespace
{
const char kFileName[] = "AvrenApi.env";
const char kLockName[] = "AVRENAPI_STORE_LOCK";
const unsigned kLockWaitMs = 2000;

struct FileCloser
{
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Backslash escapes keep every byte of a key or value on its own line.
std::string Escape(const std::string& text, bool key)
{
    std::string out;
    for (char c : text)
    {
        switch (c)
        {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '=':
        case '[':
        case ']':
            if (key) out += '\\';
            out += c;
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string Unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
    {
        char c = text[i];
        if (c == '\\' && i + 1 < text.size())
        {
            char next = text[++i];
            out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
        }
        else
            out += c;
    }
    return out;
}

// The position of the first "=" that is not escaped, or npos.
size_t FindSeparator(const std::string& line)
{
    for (size_t i = 0; i < line.size(); ++i)
    {
        if (line[i] == '\\')
            ++i;
        else if (line[i] == '=')
            return i;
    }
    return std::string::npos;
}

bool ReadFile(const std::string& path, std::string& out)
{
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) return false;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
        out.append(chunk, n);
    return true;
}
} // namespace

std::string CEnvStore::DefaultPath()
{
    const std::string sep(1, platform::PathSeparator());
    const char* home = std::getenv("AVRENAPI_HOME");
    if (home && *home) return std::string(home) + sep + kFileName;
    std::string folder = platform::UserDataFolder("AvrenApi");
    return folder.empty() ? std::string() : folder + sep + kFileName;
}

int32_t CEnvStore::ReadInt(const std::string& text)
{
    size_t at = (!text.empty() && text[0] == '-') ? 1 : 0;
    if (at == text.size()) return 0;
    int64_t value = 0;
    for (; at < text.size(); ++at)
    {
        if (text[at] < '0' || text[at] > '9' || value > 0x7FFFFFFF) return 0;
        value = value * 10 + (text[at] - '0');
    }
    value = text[0] == '-' ? -value : value;
    return (value > INT32_MAX || value < INT32_MIN) ? 0 : static_cast<int32_t>(value);
}

std::string CEnvStore::Serialize(const std::map<std::string, Section>& sections)
{
    std::string text;
    for (const auto& [name, keys] : sections)
    {
        if (keys.empty()) continue;
        // Appended piece by piece: GCC 12 reports a false -Wrestrict at -O3 for "[" + string.
        text += '[';
        text += Escape(name, true);
        text += "]\n";
        for (const auto& [key, value] : keys)
        {
            text += Escape(key, true);
            text += '=';
            text += Escape(value, false);
            text += '\n';
        }
    }
    return text;
}

std::map<std::string, CEnvStore::Section> CEnvStore::Parse(const std::string& text)
{
    std::map<std::string, Section> sections;
    Section* current = nullptr;
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']')
        {
            current = &sections[Unescape(line.substr(1, line.size() - 2))];
            continue;
        }
        size_t separator = FindSeparator(line);
        if (current && separator != std::string::npos)
            (*current)[Unescape(line.substr(0, separator))] = Unescape(line.substr(separator + 1));
    }
    return sections;
}

bool CEnvStore::ReadSection(const std::string& section, Section& out) const
{
    std::string text;
    if (m_path.empty() || !ReadFile(m_path, text)) return false;
    std::map<std::string, Section> sections = Parse(text);
    auto found = sections.find(section);
    if (found == sections.end() || found->second.empty()) return false;
    out = found->second;
    return true;
}

bool CEnvStore::SetValue(const std::string& section, const std::string& key, const char* value)
{
    if (m_path.empty()) return false;
    platform::SystemLock lock(kLockName);
    platform::SystemLockGuard guard(lock, kLockWaitMs);
    if (!guard.Held()) return false;

    std::string text;
    ReadFile(m_path, text); // a missing file is an empty store
    std::map<std::string, Section> sections = Parse(text);
    if (value)
        sections[section][key] = value;
    else
        sections[section].erase(key);

    const std::string temporary = m_path + "." + std::to_string(platform::ProcessId()) + ".new";
    {
        File file(std::fopen(temporary.c_str(), "wb"));
        if (!file) return false;
        const std::string out = Serialize(sections);
        if (std::fwrite(out.data(), 1, out.size(), file.get()) != out.size() || std::fflush(file.get()) != 0)
        {
            file.reset();
            platform::RemoveFile(temporary.c_str());
            return false;
        }
    }
    if (!platform::RenamePath(temporary.c_str(), m_path.c_str()))
    {
        platform::RemoveFile(temporary.c_str());
        return false;
    }
    return true;
}
