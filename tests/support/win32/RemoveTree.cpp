/*
 * Deletes a file or a folder with its contents, depth first; a path that does not exist counts as
 * success.
 */
#include "ScratchFolder.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

bool RemoveTree(const std::string& path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
    {
        WIN32_FIND_DATAA entry{};
        HANDLE find = FindFirstFileA((path + "\\*").c_str(), &entry);
        if (find != INVALID_HANDLE_VALUE)
        {
            do
            {
                const std::string name = entry.cFileName;
                // Following "." or ".." would recurse without end or leave the tree. Failures
                // inside show up in the final check, since a folder that is not empty stays.
                if (name != "." && name != "..") RemoveTree(path + "\\" + name);
            } while (FindNextFileA(find, &entry));
            // The search must be closed first, as its open handle would hold the folder.
            FindClose(find);
        }
        RemoveDirectoryA(path.c_str());
    }
    else
        DeleteFileA(path.c_str());
    return GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES;
}
