#pragma once
// Loading a shared library from an exact path (never through the library search path) and
// finding its functions.

#include <string>

namespace platform
{
class Library
{
public:
    Library() = default;
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    Library(Library&& other) noexcept;
    Library& operator=(Library&& other) noexcept;

    // Loads the file at path (a full path; nothing is searched). False when it cannot.
    bool Load(const std::string& path);
    void Unload();
    bool IsLoaded() const { return m_handle != nullptr; }
    // The address of an exported function by name, or null.
    void* Find(const char* name) const;
    // The address of an export by ordinal (Windows), else by name (Linux has no ordinals).
    void* Find(int ordinal, const char* name) const;
    // The platform's message for the last failed Load.
    const std::string& Error() const { return m_error; }

private:
    void* m_handle = nullptr;
    std::string m_error;
};

// The file name of a library called base on this platform ("AvrenApi" -> "AvrenApi.dll" or
// "AvrenApi.so").
std::string LibraryFileName(const char* base);
} // namespace platform
