#include "platform/FileSystem.h"

#include "WinApi.h"

#include <cstdio>
#include <string>

namespace platform
{
bool QueryPath(const char* path, PathStatus& out)
{
    if (!path || !*path) return false;
    struct _stat64 st = {};
    if (::_stat64(path, &st) != 0) return false;
    out.isDirectory = (st.st_mode & _S_IFDIR) != 0;
    out.size = static_cast<int64_t>(st.st_size);
    return true;
}

bool MakeDirectory(const char* path)
{
    // Creates the last folder of the path only, and fails if it already exists.
    return path && *path && ::CreateDirectoryA(path, nullptr) != 0;
}

bool RenamePath(const char* from, const char* to)
{
    // Replaces an existing target file; without MOVEFILE_COPY_ALLOWED a file cannot move to
    // another volume.
    return from && to && ::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

bool RemoveFile(const char* path)
{
    return path && ::DeleteFileA(path) != 0;
}

const char* FileRefusalText(FileRefusal)
{
    // Nothing is refused here: see OpenForAppend.
    return "";
}

std::FILE* OpenForAppend(const char* path, const char* /*modeFrom*/, FileRefusal* refusal)
{
    // A file's access here is its folder's inherited access list, not bits to carry over; and
    // creating symbolic links takes a privilege that users lack.
    if (refusal) *refusal = FileRefusal::None;
    if (!path || !*path) return nullptr;
    return std::fopen(path, "ab");
}

struct OwnFolder::State
{
    std::string path; // with a trailing separator
};

OwnFolder::OwnFolder() : m_state(std::make_unique<State>()) {}

OwnFolder::~OwnFolder() = default;

bool OwnFolder::Open(const std::string& path, std::string* refusal)
{
    // The user's own folders are private by their access lists; the folder is used by path.
    m_state->path.clear();
    PathStatus status;
    if (!QueryPath(path.c_str(), status) || !status.isDirectory)
    {
        if (refusal) *refusal = path + ": no folder";
        return false;
    }
    m_state->path = path + "\\";
    return true;
}

std::FILE* OwnFolder::OpenToRead(const char* name) const
{
    if (m_state->path.empty() || !name) return nullptr;
    return std::fopen((m_state->path + name).c_str(), "rb");
}

std::FILE* OwnFolder::CreateNew(const char* name) const
{
    if (m_state->path.empty() || !name) return nullptr;
    return std::fopen((m_state->path + name).c_str(), "wb");
}

bool OwnFolder::Rename(const char* from, const char* to) const
{
    return !m_state->path.empty() && from && to &&
           RenamePath((m_state->path + from).c_str(), (m_state->path + to).c_str());
}

bool OwnFolder::Remove(const char* name) const
{
    return !m_state->path.empty() && name && RemoveFile((m_state->path + name).c_str());
}

size_t ReadStream(std::FILE* stream, char* buffer, size_t size, bool /*textMode*/)
{
    // A stream opened in text mode ("t") is already translated by the runtime.
    if (!stream || !buffer || size == 0) return 0;
    return std::fread(buffer, 1, size, stream);
}
} // namespace platform
