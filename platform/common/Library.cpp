// The owning parts of Library that do not depend on the platform.

#include "platform/Library.h"

#include <utility>

namespace platform
{
Library::~Library()
{
    Unload();
}

Library::Library(Library&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)), m_error(std::move(other.m_error))
{
}

Library& Library::operator=(Library&& other) noexcept
{
    if (this != &other)
    {
        Unload();
        m_handle = std::exchange(other.m_handle, nullptr);
        m_error = std::move(other.m_error);
    }
    return *this;
}
} // namespace platform
