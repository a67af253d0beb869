/*
 * Turns one comparison into a table line on stdout and, if ORV_BENCH_OUT is set and not empty, a
 * tab-separated line in that file. Report uses Format for the two figures only; the ratio and the
 * goal check work on the unrounded values.
 */
#include "BenchReport.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace bench
{
std::string Format(double value, const std::string& unit)
{
    char text[64];
    if (unit == "ns")
    {
        // Times: the unit that keeps three significant digits.
        if (value >= 1e6)
            std::snprintf(text, sizeof text, "%.3g ms", value / 1e6);
        else if (value >= 1e3)
            std::snprintf(text, sizeof text, "%.3g us", value / 1e3);
        else
            std::snprintf(text, sizeof text, "%.3g ns", value);
        return text;
    }
    // Scaling to k starts at 1e4, not 1e3, so smaller figures keep four digits: 9500 gives "9500
    // /s", 12345 gives "12.3 k/s".
    if (value >= 1e9)
        std::snprintf(text, sizeof text, "%.3g G%s", value / 1e9, unit.c_str());
    else if (value >= 1e6)
        std::snprintf(text, sizeof text, "%.3g M%s", value / 1e6, unit.c_str());
    else if (value >= 1e4)
        std::snprintf(text, sizeof text, "%.3g k%s", value / 1e3, unit.c_str());
    else
        std::snprintf(text, sizeof text, "%.4g %s", value, unit.c_str());
    return text;
}

bool Report(const Row& row)
{
    // With a zero reference the ratio is NAN, and since comparisons with NAN are false, a row that
    // has a goal then counts as not met.
    const double ratio = row.ref != 0 ? row.orv / row.ref : NAN;
    const char* relation = row.better == Better::Higher ? ">=" : "<=";
    bool met = true;
    char goal[32] = "-";
    if (row.goal > 0)
    {
        // For example, Lower with goal 24 is met by a ratio of 16.2 and missed by 30.
        met = row.better == Better::Higher ? ratio >= row.goal : ratio <= row.goal;
        std::snprintf(goal, sizeof goal, "%s %.2f", relation, row.goal);
    }
    std::printf("%-44s OrvSock %-11s %-34s %-11s ratio %6.3f  goal %-8s %s\n", row.measure.c_str(),
                Format(row.orv, row.unit).c_str(), row.reference.c_str(), Format(row.ref, row.unit).c_str(),
                ratio, goal, row.goal > 0 ? (met ? "met" : "NOT MET") : "");
    std::fflush(stdout);
    // Append mode lets successive rows and programs collect in one file; if it cannot be opened,
    // the row is only printed.
    if (const char* out = std::getenv("ORV_BENCH_OUT"); out && *out)
        if (std::FILE* file = std::fopen(out, "a"))
        {
            std::fprintf(file, "%s\t%s\t%s\t%s\t%.3f\t%s\t%s\n", row.measure.c_str(),
                         Format(row.orv, row.unit).c_str(), row.reference.c_str(),
                         Format(row.ref, row.unit).c_str(), ratio, goal,
                         row.goal > 0 ? (met ? "met" : "NOT MET") : "-");
            std::fclose(file);
        }
    return met;
}
} // namespace bench
