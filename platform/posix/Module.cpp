#include "platform/Module.h"

#include "PosixApi.h"

#include <cstdlib>

namespace platform
{
namespace
{
// Paths of this many characters or more would not fit the callers' 1024-byte buffers cut at
// 1023: they count as failures.
constexpr size_t kMaxPath = 1023;

// An address inside this module: whatever binary the platform layer is linked into.
void ModuleAnchor() {}

std::string Bounded(std::string path)
{
    return path.size() >= kMaxPath ? std::string() : path;
}

std::string Resolved(const char* path)
{
    if (!path || !*path) return std::string();
    char* absolute = ::realpath(path, nullptr);
    if (!absolute) return std::string();
    std::string result(absolute);
    ::free(absolute);
    return Bounded(result);
}
} // namespace

char PathSeparator()
{
    return '/';
}

std::string ModuleFilePath()
{
    Dl_info info{};
    link_map* map = nullptr;
    if (::dladdr1(reinterpret_cast<void*>(&ModuleAnchor), &info, reinterpret_cast<void**>(&map),
                  RTLD_DL_LINKMAP) == 0)
        return std::string();
    // The main program's link map has no name and dladdr reports argv[0] for it, which may be
    // relative or a bare name; the kernel knows the real file.
    if (!map || !map->l_name || !*map->l_name) return ProcessFilePath();
    return Resolved(map->l_name);
}

std::string ProcessFilePath()
{
    char buffer[kMaxPath + 1] = {};
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0 || static_cast<size_t>(n) >= kMaxPath) return std::string();
    return std::string(buffer, static_cast<size_t>(n));
}
} // namespace platform
