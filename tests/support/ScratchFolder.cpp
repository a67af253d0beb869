/*
 * Gives a test its own folder beside the binary, emptied when made and removed when the object
 * goes; the process id in its name keeps test processes running side by side apart.
 */
#include "ScratchFolder.h"

#include "platform/FileSystem.h"
#include "platform/Module.h"
#include "platform/Process.h"

bool RemoveTree(const std::string& path)
{
    return platform::RemoveTree(path.c_str());
}

std::string TestBinaryFolder()
{
    const std::string module = platform::ModuleFilePath();
    const size_t cut = module.rfind(platform::PathSeparator());
    // Without a separator in the module path, the current folder stands in.
    return cut == std::string::npos ? std::string(".") : module.substr(0, cut);
}

ScratchFolder::ScratchFolder(const std::string& name)
    : m_path(TestBinaryFolder() + platform::PathSeparator() + name + "-" +
             std::to_string(platform::ProcessId()))
{
    RemoveTree(m_path);
    platform::MakeDirectory(m_path.c_str());
}

ScratchFolder::~ScratchFolder()
{
    RemoveTree(m_path);
}

std::string ScratchFolder::File(const std::string& name) const
{
    return m_path + platform::PathSeparator() + name;
}
