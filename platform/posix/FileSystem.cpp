#include "platform/FileSystem.h"

#include "PosixApi.h"

#include <cerrno>
#include <cstdio>

namespace platform
{
namespace
{
constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;

FileRefusal Judge(const struct stat& st)
{
    if (!S_ISREG(st.st_mode)) return FileRefusal::NotRegular;
    if (st.st_uid != ::geteuid()) return FileRefusal::OtherOwner;
    if (st.st_mode & kOthersWrite) return FileRefusal::OpenToOthers;
    return FileRefusal::None;
}

// The permission bits a new file takes over from the one it replaces: those of a regular file of
// ours, less any write bit for others; else owner read and write.
mode_t ModeToKeep(const char* modeFrom)
{
    struct stat st = {};
    if (modeFrom && *modeFrom && ::lstat(modeFrom, &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == ::geteuid())
        return st.st_mode & 0777 & ~kOthersWrite;
    return S_IRUSR | S_IWUSR;
}

// An open that failed because of what stands under the name rather than for want of access.
bool RefusedByKind(int error)
{
    // ELOOP: a symbolic link (O_NOFOLLOW); EISDIR: a folder; ENXIO: a pipe without a reader or
    // a device without its driver (O_NONBLOCK keeps a pipe from blocking the open).
    return error == ELOOP || error == EISDIR || error == ENXIO;
}

// Takes the descriptor of an opened file, or closes it when the file is refused.
std::FILE* Stream(int fd, const char* mode, FileRefusal* refusal)
{
    struct stat st = {};
    const FileRefusal judged = ::fstat(fd, &st) == 0 ? Judge(st) : FileRefusal::NotRegular;
    if (refusal) *refusal = judged;
    std::FILE* stream = judged == FileRefusal::None ? ::fdopen(fd, mode) : nullptr;
    if (!stream) ::close(fd);
    return stream;
}
} // namespace

bool QueryPath(const char* path, PathStatus& out)
{
    if (!path || !*path) return false;
    struct stat st = {};
    if (::stat(path, &st) != 0) return false;
    out.isDirectory = S_ISDIR(st.st_mode);
    out.size = static_cast<int64_t>(st.st_size);
    return true;
}

bool MakeDirectory(const char* path)
{
    // False also when the path already exists; the umask narrows the 0777.
    return path && *path && ::mkdir(path, 0777) == 0;
}

bool RenamePath(const char* from, const char* to)
{
    // An existing file at the target is replaced.
    return from && to && std::rename(from, to) == 0;
}

bool RemoveFile(const char* path)
{
    return path && ::unlink(path) == 0;
}

const char* FileRefusalText(FileRefusal refusal)
{
    switch (refusal)
    {
    case FileRefusal::NotRegular:
        return "not a regular file (a link, a folder, a pipe or a device)";
    case FileRefusal::OtherOwner:
        return "owned by another user";
    case FileRefusal::OpenToOthers:
        return "writable by its group or by other users";
    default:
        return "";
    }
}

std::FILE* OpenForAppend(const char* path, const char* modeFrom, FileRefusal* refusal)
{
    if (refusal) *refusal = FileRefusal::None;
    if (!path || !*path) return nullptr;
    const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(path, flags);
    if (fd < 0 && errno == ENOENT)
    {
        const mode_t mode = ModeToKeep(modeFrom);
        fd = ::open(path, flags | O_CREAT | O_EXCL, mode);
        // Made here, so ours: the umask must not change the bits it keeps.
        if (fd >= 0)
            ::fchmod(fd, mode);
        else if (errno == EEXIST)
            fd = ::open(path, flags); // made by someone else meanwhile: judged like any other
    }
    if (fd < 0)
    {
        if (refusal && RefusedByKind(errno)) *refusal = FileRefusal::NotRegular;
        return nullptr;
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status != -1) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    return Stream(fd, "ab", refusal);
}

struct OwnFolder::State
{
    int fd = -1;
};

OwnFolder::OwnFolder() : m_state(std::make_unique<State>()) {}

OwnFolder::~OwnFolder()
{
    if (m_state->fd >= 0) ::close(m_state->fd);
}

bool OwnFolder::Open(const std::string& path, std::string* refusal)
{
    if (m_state->fd >= 0) ::close(m_state->fd);
    m_state->fd = -1;
    // The folder named may be reached through a link (a home folder often is); what counts is
    // the folder itself, checked on the descriptor that its files are then opened through.
    const int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
    {
        if (refusal) *refusal = path + ": no folder (errno " + std::to_string(errno) + ")";
        return false;
    }
    struct stat st = {};
    std::string why;
    if (::fstat(fd, &st) != 0)
        why = "cannot be examined";
    else if (st.st_uid != ::geteuid())
        why = "owned by user " + std::to_string(static_cast<unsigned long>(st.st_uid));
    else if (st.st_mode & kOthersWrite)
        why = "writable by its group or by other users";
    if (!why.empty())
    {
        ::close(fd);
        if (refusal) *refusal = path + ": " + why;
        return false;
    }
    m_state->fd = fd;
    return true;
}

std::FILE* OwnFolder::OpenToRead(const char* name) const
{
    if (m_state->fd < 0 || !name) return nullptr;
    const int fd = ::openat(m_state->fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return Stream(fd, "rb", nullptr);
}

std::FILE* OwnFolder::CreateNew(const char* name) const
{
    if (m_state->fd < 0 || !name) return nullptr;
    const int fd = ::openat(m_state->fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    return Stream(fd, "wb", nullptr);
}

bool OwnFolder::Rename(const char* from, const char* to) const
{
    return m_state->fd >= 0 && from && to && ::renameat(m_state->fd, from, m_state->fd, to) == 0;
}

bool OwnFolder::Remove(const char* name) const
{
    return m_state->fd >= 0 && name && ::unlinkat(m_state->fd, name, 0) == 0;
}

size_t ReadStream(std::FILE* stream, char* buffer, size_t size, bool textMode)
{
    if (!stream || !buffer || size == 0) return 0;
    const size_t n = std::fread(buffer, 1, size, stream);
    if (!textMode) return n;
    size_t out = 0;
    for (size_t i = 0; i < n; ++i)
    {
        if (buffer[i] == '\r')
        {
            if (i + 1 < n)
            {
                // Drops only the CR; the next turn copies the LF.
                if (buffer[i + 1] == '\n') continue;
            }
            else
            {
                // The pair may straddle the end of this read: look at the next byte.
                const int next = std::fgetc(stream);
                if (next == '\n')
                {
                    // With size 3, "ab\r\n" gives "ab\n": the LF beyond the buffer takes the CR's
                    // place, so a read that got bytes never returns 0.
                    buffer[out++] = '\n';
                    continue;
                }
                // Pushed back so that the next read starts with this byte.
                if (next != EOF) std::ungetc(next, stream);
            }
        }
        buffer[out++] = buffer[i];
    }
    return out;
}
} // namespace platform
