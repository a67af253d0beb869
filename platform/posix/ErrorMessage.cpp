/*
 * Writes caption and text to stderr as one line, null as empty.
 */
#include "platform/ErrorMessage.h"

#include <cstdio>

namespace platform
{
void ShowErrorMessage(const char* caption, const char* text)
{
    std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
}
} // namespace platform
