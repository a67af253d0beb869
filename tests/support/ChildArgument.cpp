/*
 * Finds a named option in the argument list GoogleTest keeps; the first match wins.
 */
#include "ChildProcess.h"

#include <gtest/gtest.h>

std::string ChildArgument(const std::string& name)
{
    const std::string prefix = "--" + name + "=";
    for (const std::string& arg : testing::internal::GetArgvs())
        if (arg.compare(0, prefix.size(), prefix) == 0) return arg.substr(prefix.size());
    return std::string();
}
