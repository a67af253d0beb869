#pragma once
// Telling the person at the machine that something went wrong when there is no other channel.

namespace platform
{
// Windows: a message box with an OK button; Linux: a line on standard error.
void ShowErrorMessage(const char* caption, const char* text);
} // namespace platform
