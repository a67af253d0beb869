#pragma once
// The common main of the Google Benchmark programs. The benchmarks run with repetitions in
// random interleaving (a reference and OrvSock's figure share the machine's moods); after the
// run every registered comparison becomes one row of the table from the medians.
// --quick: one short repetition, only to see that everything runs.

#include <string>

#include "BenchReport.h"

namespace bench
{
struct Compare
{
    std::string measure;
    std::string orv; // full benchmark names, e.g. "Decode/Orv/100/1"
    std::string ref;
    std::string reference; // what the reference is, for the table
    std::string field;     // "real_time" (ns per iteration), "items_per_second" or a counter
    std::string unit;
    Better better = Better::Higher;
    double goal = 0;
    std::string refField; // the reference's field when it is not field
};

// Registers a row; returns a value for a static initialiser.
int AddCompare(const Compare& compare);

// Whether the program runs with --quick.
bool Quick();
} // namespace bench
