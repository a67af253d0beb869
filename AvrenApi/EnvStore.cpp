#include "EnvStore.h"

#include <atomic>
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
    // unique_ptr calls its deleter for non-null pointers alone, so a failed fopen never reaches
    // fclose.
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
            // Names and keys need these three escaped so that a key line cannot look like a
            // section header or split at the wrong "=". A value needs none of that, because it is
            // whatever follows the first bare "=": key "a=b" with value "c=d" is stored as
            // a\=b=c=d.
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
        // A backslash at the very end has nothing to escape and is kept as it stands.
        if (c == '\\' && i + 1 < text.size())
        {
            char next = text[++i];
            // Apart from n and r, an escaped character stands for itself, which covers the
            // backslash, "=" and both brackets.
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
        // Steps over the escaped character too. In a\=b=c=d the "=" at index 2 is passed by and
        // index 4 is returned.
        if (line[i] == '\\')
            ++i;
        else if (line[i] == '=')
            return i;
    }
    return std::string::npos;
}

bool ReadFile(const platform::OwnFolder& folder, const char* name, std::string& out)
{
    File file(folder.OpenToRead(name));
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
    // A variable that is set but empty counts as unset. If no user folder is found either, the
    // path is empty, and ReadSection and SetValue both answer false for it.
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
        // Dropping empty sections means that removing a section's last key also removes its
        // header.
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
        // A last line without a newline still counts; start then moves past the end of the text
        // and the loop stops.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // Accepts files saved with CRLF line ends. A carriage return that belongs to a value is
        // not lost, since Escape wrote it as a backslash and r.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']')
        {
            // A header that appears twice continues the same section. The pointer stays valid
            // while more sections are added, because map nodes do not move.
            current = &sections[Unescape(line.substr(1, line.size() - 2))];
            continue;
        }
        size_t separator = FindSeparator(line);
        // Lines before the first header and lines without a bare "=" are skipped. When a key is
        // repeated, the last line wins.
        if (current && separator != std::string::npos)
            (*current)[Unescape(line.substr(0, separator))] = Unescape(line.substr(separator + 1));
    }
    return sections;
}

bool CEnvStore::OpenFolder(platform::OwnFolder& folder, std::string& name) const
{
    const size_t cut = m_path.rfind(platform::PathSeparator());
    if (cut == std::string::npos || cut == 0 || cut + 1 == m_path.size()) return false;
    name = m_path.substr(cut + 1);
    // Where someone else may create or replace files, a planted store could send the session
    // to their server: such a folder keeps no store. The module that asks has no word for a
    // refusal, so the refusal is told once per process on the standard error stream.
    std::string refusal;
    if (folder.Open(m_path.substr(0, cut), &refusal)) return true;
    static std::atomic<bool> told{false};
    if (!refusal.empty() && !told.exchange(true))
    {
        std::fprintf(stderr, "AvrenApi: %s keeps no store: %s\n", m_path.substr(0, cut).c_str(),
                     refusal.c_str());
        std::fflush(stderr);
    }
    return false;
}

bool CEnvStore::ReadSection(const std::string& section, Section& out) const
{
    platform::OwnFolder folder;
    std::string name;
    std::string text;
    if (!OpenFolder(folder, name) || !ReadFile(folder, name.c_str(), text)) return false;
    std::map<std::string, Section> sections = Parse(text);
    auto found = sections.find(section);
    if (found == sections.end() || found->second.empty()) return false;
    out = found->second;
    return true;
}

bool CEnvStore::SetValue(const std::string& section, const std::string& key, const char* value)
{
    platform::OwnFolder folder;
    std::string name;
    if (!OpenFolder(folder, name)) return false;
    platform::SystemLock lock(kLockName);
    platform::SystemLockGuard guard(lock, kLockWaitMs);
    if (!guard.Held()) return false;

    std::string text;
    ReadFile(folder, name.c_str(), text); // a missing file is an empty store
    std::map<std::string, Section> sections = Parse(text);
    if (value)
        sections[section][key] = value;
    else
        sections[section].erase(key);

    const std::string temporary = name + "." + std::to_string(platform::ProcessId()) + ".new";
    {
        File file(folder.CreateNew(temporary.c_str()));
        if (!file)
        {
            // Left by an earlier process of this id that ended mid-write: in a folder of the
            // user's alone it is ours to remove (a link goes, not what it names).
            folder.Remove(temporary.c_str());
            file.reset(folder.CreateNew(temporary.c_str()));
        }
        if (!file) return false;
        const std::string out = Serialize(sections);
        if (std::fwrite(out.data(), 1, out.size(), file.get()) != out.size() || std::fflush(file.get()) != 0)
        {
            file.reset();
            folder.Remove(temporary.c_str());
            return false;
        }
    }
    if (!folder.Rename(temporary.c_str(), name.c_str()))
    {
        folder.Remove(temporary.c_str());
        return false;
    }
    return true;
}
