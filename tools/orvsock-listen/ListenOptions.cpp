/*
 * Turns the command line into ListenOptions, driven by a table that gives each option its kind and
 * range. The parser splits an argument into name and value, finds the name in the table, and then
 * stores the text, appends a line or checks a number. It stops at the first error with a message
 * for the user, and tests for the required options only after all arguments were read.
 */
#include "ListenOptions.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>

namespace
{
// A whole decimal number within [low, high]; false for anything else, overflow included.
bool ParseNumber(const char* text, long long low, long long high, long long& out)
{
    // strtoll would skip leading blanks and take a '+': the text must start as a number does.
    if (!text) return false;
    // A lone "-" leaves digits at the terminating NUL, which the next test refuses.
    const char* digits = *text == '-' ? text + 1 : text;
    if (*digits < '0' || *digits > '9') return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    char* end = nullptr;
    out = std::strtoll(text, &end, 10);
    // The end must be the end of the text, which refuses "12x". Note that out has been written
    // even when the result is false.
    return errno == 0 && end && *end == 0 && out >= low && out <= high;
}

enum class Kind
{
    Text,
    Line,
    Number,
};

struct Option
{
    const char* name;
    Kind kind;
    char lineKind = 0; // Line: the kind OrvSockSetLine takes
    long long low = 0; // Number: the range allowed
    long long high = 0;
};

// --seconds is counted in milliseconds of a 32-bit tick; --timeout is one wait of the library.
constexpr Option kOptions[] = {
    {"--url", Kind::Text},
    {"--library", Kind::Text},
    {"--key-file", Kind::Text},
    {"--line", Kind::Line, 'A'},
    {"--cid", Kind::Line, 'C'},
    {"--sms", Kind::Line, 'S'},
    {"--user-id", Kind::Number, 0, 1, LLONG_MAX},
    {"--user-code", Kind::Number, 0, INT32_MIN, INT32_MAX},
    {"--timeout", Kind::Number, 0, 1, 600},
    {"--seconds", Kind::Number, 0, 0, UINT32_MAX / 1000},
};

// Compares whole names, so abbreviations are not accepted. The pointer leads into the constant
// table and stays valid.
const Option* FindOption(const std::string& name)
{
    for (const Option& option : kOptions)
        if (name == option.name) return &option;
    return nullptr;
}
} // namespace

// Ranges and defaults are repeated here as text, so a change to kOptions has to be made here as
// well.
const char* ListenUsage()
{
    return "usage: orvsock-listen --url URL --user-id N [options]\n"
           "\n"
           "Loads OrvSock by its path, as a host application does, registers the lines, starts the\n"
           "service and prints every state notification and every received message with its items.\n"
           "It answers the library's request for connection information with 1 (allowed).\n"
           "\n"
           "options (--name VALUE or --name=VALUE):\n"
           "  --url URL          connection-information service (http:// or https://)\n"
           "  --user-id N        the subscriber's 64-bit identifier (above 0)\n"
           "  --user-code N      the subscriber's user code (default 0)\n"
           "  --line TEXT        register a line (repeatable)\n"
           "  --cid TEXT         ask for caller-id notifications of a line (repeatable)\n"
           "  --sms TEXT         ask for SMS notifications of a line (repeatable)\n"
           "  --key-file PATH    read the authentication key from a file ('-': standard input);\n"
           "                     the key is never taken from the command line, where others can read it\n"
           "  --timeout S        seconds for one connect or receive wait, 1 to 600 (default 10)\n"
           "  --seconds N        stop after N seconds (default 0: run until Ctrl-C)\n"
           "  --library PATH     the OrvSock module to load (default: the one beside this program)\n"
           "  --help             this text\n";
}

// After a false result, options may hold the values read before the error.
bool ParseListenOptions(int argc, char** argv, ListenOptions& options, std::string& error)
{
    for (int i = 1; i < argc; ++i)
    {
        std::string name = argv[i];
        if (name == "--help" || name == "-h")
        {
            // Returns before the required options are checked, so the caller has to look at help
            // before using anything else. Arguments after it are not read.
            options.help = true;
            return true;
        }
        // Handled before the table lookup, to explain the refusal instead of calling the option
        // unknown. The message does not repeat the argument, which may contain the key.
        // "--key-file" matches neither test.
        if (name == "--key" || name.rfind("--key=", 0) == 0)
        {
            error = "the key is read from --key-file, never from the command line";
            return false;
        }
        // --name=value or --name value.
        std::string value;
        // Only the first '=' separates, so "--line=a=b" gives the value "a=b".
        const size_t equals = name.find('=');
        const bool joined = name.rfind("--", 0) == 0 && equals != std::string::npos;
        if (joined)
        {
            // The value has to be copied before the name is cut at the '='.
            value = name.substr(equals + 1);
            name.resize(equals);
        }
        const Option* option = FindOption(name);
        if (!option)
        {
            error = "unknown option " + name;
            return false;
        }
        if (!joined)
        {
            if (i + 1 >= argc)
            {
                error = "missing value for " + name;
                return false;
            }
            // Taken whatever it looks like, so that "--user-code -5" and "--key-file -" work. It
            // also means that "--url --sms" stores "--sms" as the URL.
            value = argv[++i];
        }
        long long number = 0;
        switch (option->kind)
        {
        case Kind::Text:
            // The last branch takes every other Text option: a new row of that kind in kOptions
            // needs its own branch here, or its value ends up in keyFile. The Number case below
            // ends in the same way with seconds.
            if (name == "--url")
                options.url = value;
            else if (name == "--library")
                options.library = value;
            else
                options.keyFile = value;
            break;
        case Kind::Line:
            // Repeated line options add up in the order given, while for the other kinds the last
            // value wins.
            options.lines.emplace_back(option->lineKind, value);
            break;
        case Kind::Number:
            if (!ParseNumber(value.c_str(), option->low, option->high, number))
            {
                error = name + " takes a whole number from " + std::to_string(option->low) + " to " +
                        std::to_string(option->high) + ", not '" + value + "'";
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
            break;
        }
    }
    // An empty value as in "--url=" is caught here too. A --user-id that was given is already at
    // least 1, so that test is for one left out.
    if (options.url.empty() || options.userId <= 0)
    {
        error = "--url and a --user-id above 0 are required";
        return false;
    }
    return true;
}
