#pragma once
// Existence test and the folder of the library's own module file.

#include "util/AceStr.h"

// "QURONULL" (any ASCII case): the null file, which exists, opens and holds nothing.
constexpr const char kNullFileName[] = "QURONULL";

// 1 when path names an existing file or is the null file; 0 for null, empty, a folder or
// nothing there.
int FileExists(const char* path);

// The folder part of path: the bytes before its last folder separator, or an empty text (with
// a block) when there is no separator or only one at the start.
CAceStr FolderOfPath(const char* path);

// The folder of this library's own module file (not the host's), without a trailing separator;
// empty when the platform cannot tell.
CAceStr ModuleDirectory();
