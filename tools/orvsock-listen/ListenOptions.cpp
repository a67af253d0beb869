#include "ListenOptions.h"

#include <cstdlib>
#include <cstring>

namespace
{
bool ParseNumber(const char* text, long long& out)
{
    if (!text || !*text) return false;
    char* end = nullptr;
    out = std::strtoll(text, &end, 10);
    return end && *end == 0;
}
} // namespace

const char* ListenUsage()
{
    return "usage: orvsock-listen --url URL --user-id N [options]\n"
           "\n"
           "Loads OrvSock by its path, as a host application does, registers the lines, starts the\n"
           "service and prints every state notification and every received message with its items.\n"
           "It answers the library's request for connection information with 1 (allowed).\n"
           "\n"
           "options:\n"
           "  --url URL          connection-information service (http:// or https://)\n"
           "  --user-id N        the subscriber's 64-bit identifier (above 0)\n"
           "  --user-code N      the subscriber's user code (default 0)\n"
           "  --line TEXT        register a line (repeatable)\n"
           "  --cid TEXT         ask for caller-id notifications of a line (repeatable)\n"
           "  --sms TEXT         ask for SMS notifications of a line (repeatable)\n"
           "  --key-file PATH    read the authentication key from a file ('-': standard input);\n"
           "                     the key is never taken from the command line, where others can read it\n"
           "  --timeout S        seconds for one connect or receive wait (default 10)\n"
           "  --seconds N        stop after N seconds (default: run until Ctrl-C)\n"
           "  --library PATH     the OrvSock module to load (default: the one beside this program)\n"
           "  --help             this text\n";
}

bool ParseListenOptions(int argc, char** argv, ListenOptions& options, std::string& error)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string name = argv[i];
        if (name == "--help" || name == "-h")
        {
            options.help = true;
            return true;
        }
        if (i + 1 >= argc)
        {
            error = "missing value for " + name;
            return false;
        }
        const char* value = argv[++i];
        long long number = 0;
        if (name == "--url")
            options.url = value;
        else if (name == "--library")
            options.library = value;
        else if (name == "--key-file")
            options.keyFile = value;
        else if (name == "--line")
            options.lines.emplace_back('A', value);
        else if (name == "--cid")
            options.lines.emplace_back('C', value);
        else if (name == "--sms")
            options.lines.emplace_back('S', value);
        else if (name == "--user-id" || name == "--user-code" || name == "--timeout" || name == "--seconds")
        {
            if (!ParseNumber(value, number))
            {
                error = "not a number for " + name + ": " + value;
                return false;
            }
            if (name == "--user-id")
                options.userId = number;
            else if (name == "--user-code")
                options.userCode = static_cast<int>(number);
            else if (name == "--timeout")
                options.timeout = static_cast<int>(number);
            else
                options.seconds = static_cast<int>(number);
        }
        else if (name == "--key")
        {
            error = "the key is read from --key-file, never from the command line";
            return false;
        }
        else
        {
            error = "unknown option " + name;
            return false;
        }
    }
    if (options.url.empty() || options.userId <= 0)
    {
        error = "--url and a --user-id above 0 are required";
        return false;
    }
    return true;
}
