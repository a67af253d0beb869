#pragma once
// A fresh folder beside the test binary for one test, removed with everything in it at the end.

#include <string>

class ScratchFolder
{
public:
    // <folder of the test binary>/<name>-<process id>; an older folder of that name is emptied.
    explicit ScratchFolder(const std::string& name);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& Path() const { return m_path; }
    // Path + separator + name.
    std::string File(const std::string& name) const;

private:
    std::string m_path;
};

// Removes path and, for a folder, everything under it. True when nothing is left.
bool RemoveTree(const std::string& path);
// The folder of the test binary (no trailing separator).
std::string TestBinaryFolder();
