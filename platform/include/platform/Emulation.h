#pragma once
// Whether the process runs under Wine rather than on the system its code was built for: the
// module asks where Wine is known to misbehave (win32/ConnectionShutdown.cpp), and tests
// where Wine differs and nothing in the code can make up for it.

namespace platform
{
bool RunsUnderWine();
} // namespace platform
