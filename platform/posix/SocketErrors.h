#pragma once
// The Winsock number of an errno value, shared by the socket backend and its test helpers.

namespace platform
{
int WinsockCodeOf(int error);
} // namespace platform
