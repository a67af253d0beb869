#pragma once
// File-status queries, the few file operations the log and the limit file need, and reading a
// runtime-library stream in text mode the same way on every platform.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace platform
{
struct PathStatus
{
    bool isDirectory = false;
    int64_t size = 0;
};
// False when nothing exists under path (or it cannot be examined).
bool QueryPath(const char* path, PathStatus& out);
// Creates one folder (its parent must exist).
bool MakeDirectory(const char* path);
// Renames a file, replacing an existing file of the target name.
bool RenamePath(const char* from, const char* to);
bool RemoveFile(const char* path);

// Why a file was not opened although something stands under its name.
enum class FileRefusal
{
    None,         // opened, or not opened for an ordinary reason (no access, no room)
    NotRegular,   // a symbolic link, a folder, a pipe or a device
    OtherOwner,   // a file of another user
    OpenToOthers, // a file that its group or other users may write
};
// A text for the refusal, for a diagnostic line ("" for None).
const char* FileRefusalText(FileRefusal refusal);

// Opens path for appending bytes as they are ("ab"), for one write. Linux: never through a
// symbolic link, and only a regular file of the calling user's that no one else may write, so
// that a file planted by another user is neither written nor handed our lines; a missing file is
// created with the permission bits of modeFrom (the file it takes the place of) when that is a
// regular file of the user's own, else with owner read and write only, whatever the umask.
// Windows: as the runtime opens and creates files. Null when not opened; *refusal (if given)
// says whether something was there that is refused.
std::FILE* OpenForAppend(const char* path, const char* modeFrom, FileRefusal* refusal);

// A folder that only the calling user can write, held open while its files are read and
// replaced, so that every name used is one in the folder that was checked (Linux: a folder owned
// by the user that neither its group nor other users may write, its files opened without
// following a symbolic link; Windows: any folder, by path).
class OwnFolder
{
public:
    OwnFolder();
    ~OwnFolder();
    OwnFolder(const OwnFolder&) = delete;
    OwnFolder& operator=(const OwnFolder&) = delete;

    // False when path is no such folder; *refusal (if given) then says why.
    bool Open(const std::string& path, std::string* refusal);
    // Opens name for reading ("rb"). Null when it is missing, or (Linux) not a regular file of
    // the user's own.
    std::FILE* OpenToRead(const char* name) const;
    // Creates name for writing ("wb"), owner read and write only. Linux: fails when anything
    // stands under name already, a link included.
    std::FILE* CreateNew(const char* name) const;
    // Replaces to with from, both names in the folder.
    bool Rename(const char* from, const char* to) const;
    // Removes name (Linux: a link itself, not what it points to).
    bool Remove(const char* name) const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};
// For tests only, in orv_platform_testing (the modules do not link it): removes path and, for
// a folder, everything under it. True when nothing is left under path, also when nothing was
// there.
bool RemoveTree(const char* path);
// For tests only, likewise: makes the files and folders that this process and its children
// create writable by their owner alone, whatever mask the run was started with (Linux: umask
// 022; user private groups give 0002, and a log file or store folder that its group may write is
// refused). Nothing to do on Windows.
void UseOwnerOnlyWriteMask();
// Reads up to size bytes from stream; returns the count read (buffer bytes past it are
// unspecified). With textMode a CR LF pair
// arrives as one LF, as the Windows runtime's text mode gives it (the stream was opened with
// "t" there; elsewhere the translation is done here).
size_t ReadStream(std::FILE* stream, char* buffer, size_t size, bool textMode);
} // namespace platform
