#pragma once
// Whether the process runs under Wine rather than on the system its code was built for. Tests
// use it where Wine is known to differ and nothing in the code can make up for it.
// For tests only: defined in orv_platform_testing, which the modules do not link.

namespace platform
{
bool RunsUnderWine();
} // namespace platform
