#pragma once
// The command line of orvsock-listen.

#include <string>
#include <utility>
#include <vector>

struct ListenOptions
{
    std::string library; // path of OrvSock; empty: beside the program
    int userCode = 0;
    long long userId = 0;
    std::vector<std::pair<char, std::string>> lines; // kind 'A', 'C' or 'S' and the line
    std::string url;
    int timeout = 10;
    std::string keyFile; // "-": standard input; empty: no key
    int seconds = 0;     // 0: until Ctrl-C
    bool help = false;
};

// Reads argv into options; false with a message in error when they are unusable.
bool ParseListenOptions(int argc, char** argv, ListenOptions& options, std::string& error);
const char* ListenUsage();
