#pragma once
// One row of the benchmark table: a measure, OrvSock's figure, the reference measured in the
// same run, their ratio and the goal for it. Printed, and appended as a tab-separated line to
// the file that $ORV_BENCH_OUT names (tools/bench.sh gathers the rows into one table).

#include <string>

namespace bench
{
enum class Better
{
    Higher, // a rate: the ratio OrvSock / reference should be at least the goal
    Lower,  // a time or a size: the ratio should be at most the goal
};

struct Row
{
    std::string measure;
    double orv = 0;
    double ref = 0;
    std::string reference; // what the reference is
    std::string unit;
    Better better = Better::Higher;
    double goal = 0; // 0: no goal for this ratio
};

// Prints the row and appends it to $ORV_BENCH_OUT; false when the goal is not met.
bool Report(const Row& row);

// value in a short human form with its unit ("3.92 M/s", "98.1 us", "212 B").
std::string Format(double value, const std::string& unit);
} // namespace bench
