/*
 * Shows a modal error box without an owner window and blocks until it is dismissed.
 */
#include "platform/ErrorMessage.h"

#include "WinApi.h"

namespace platform
{
void ShowErrorMessage(const char* caption, const char* text)
{
    MessageBoxA(nullptr, text, caption, MB_OK | MB_ICONERROR);
}
} // namespace platform
