#include "FuzzTargets.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "log/LogEntry.h"
#include "platform/LocalTime.h"

namespace
{
FuzzFailureHandler g_handler = nullptr;

// Every line is formatted as the real log would, so a wrong format or argument shows under the
// sanitizers, and then dropped.
void DropLine(unsigned, const char*, int, const char* format, va_list args)
{
    char text[4096];
    std::vsnprintf(text, sizeof text, format, args);
}
} // namespace

const FuzzTarget kFuzzTargets[] = {
    {"head", FuzzHead},         {"body", FuzzBody},           {"reader", FuzzReader},
    {"xml", FuzzXml},           {"conninfo", FuzzConnInfo},   {"url", FuzzUrl},
    {"time", FuzzTime},         {"limitfile", FuzzLimitFile}, {"strings", FuzzStrings},
    {"envstore", FuzzEnvStore}, {"httpreply", FuzzHttpReply}, {"onreceive", FuzzOnReceive},
    {"cache", FuzzCache},       {"httpparse", FuzzHttpParse},
};
const int kFuzzTargetCount = static_cast<int>(sizeof kFuzzTargets / sizeof kFuzzTargets[0]);

void FuzzInit()
{
    static const bool done = []
    {
        LogSetSink(&DropLine);
        // Seoul has no daylight-saving time, so a local time text names one instant.
        platform::SetTimeZone("KST-9");
        return true;
    }();
    (void)done;
}

void FuzzSetFailureHandler(FuzzFailureHandler handler)
{
    g_handler = handler;
}

void FuzzCheckFailed(const char* file, int line, const char* check)
{
    if (g_handler)
    {
        g_handler(file, line, check);
        return;
    }
    std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, check);
    std::fflush(stderr);
    std::abort();
}
