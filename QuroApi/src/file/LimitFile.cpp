#include "file/LimitFile.h"

#include "file/AceFile.h"
#include "file/FileFunctions.h"
#include "platform/Module.h"

namespace
{
// The number a limit file's content holds: an optional "-" and nothing but digits (a lone "-"
// is 0); anything else, a line break included, gives the default.
int32_t ParseLimitValue(const char* content, int length)
{
    if (!content || length <= 0) return kDefaultLimitValue;
    const bool negative = content[0] == '-';
    // 32-bit arithmetic that wraps instead of overflowing.
    uint32_t value = 0;
    for (int i = negative ? 1 : 0; i < length && content[i] != 0; ++i)
    {
        const char c = content[i];
        if (c < '0' || c > '9') return kDefaultLimitValue;
        value = value * 10u + static_cast<uint32_t>(c - '0');
    }
    if (negative) value = 0u - value;
    return static_cast<int32_t>(value);
}

} // namespace

CAceStr LimitFilePath(const char* folder)
{
    if (!folder) return CAceStr();
    const char separator = platform::PathSeparator();
    CAceStr path(folder);
    if (path.IsEmpty() || path.Data()[path.Length() - 1] != separator) path.Append(&separator, 1);
    path.Append(kLimitFileName, static_cast<int>(sizeof(kLimitFileName) - 1));
    return path;
}

int32_t ReadLimitValue(const char* folder)
{
    if (!folder || !*folder) folder = nullptr;
    const CAceStr path = LimitFilePath(folder);
    if (!FileExists(path.GetBuffer())) return kDefaultLimitValue;
    CAceFile file;
    if (!file.Open(path.GetBuffer())) return kDefaultLimitValue;
    int length = 0;
    const std::unique_ptr<char[]> content = file.ReadAll(length);
    return ParseLimitValue(content.get(), length);
}

int32_t ReadLimitValue()
{
    const CAceStr folder = ModuleDirectory();
    return ReadLimitValue(folder.IsEmpty() ? nullptr : folder.Data());
}
