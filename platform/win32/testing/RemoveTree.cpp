/*
 * Deletes a file or a whole folder tree, contents before the folder itself because Windows removes
 * only empty folders. Single failures are passed over; the result depends on whether the path
 * still exists at the end.
 */
#include "platform/FileSystem.h"

#include "WinApi.h"

#include <string>

namespace platform
{
namespace
{
void RemoveEntry(const std::string& path)
{
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
    {
        WIN32_FIND_DATAA entry{};
        HANDLE find = ::FindFirstFileA((path + "\\*").c_str(), &entry);
        if (find != INVALID_HANDLE_VALUE)
        {
            do
            {
                const std::string name = entry.cFileName;
                // Following "." would re-enter this folder again and again, and ".." would climb
                // into its parent.
                if (name != "." && name != "..") RemoveEntry(path + "\\" + name);
            } while (::FindNextFileA(find, &entry));
            ::FindClose(find);
        }
        ::RemoveDirectoryA(path.c_str());
    }
    else
        ::DeleteFileA(path.c_str());
}
} // namespace

bool RemoveTree(const char* path)
{
    if (!path || !*path) return true;
    RemoveEntry(path);
    return ::GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES;
}
} // namespace platform
