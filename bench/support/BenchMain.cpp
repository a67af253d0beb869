/*
 * Runs the benchmarks and turns their results into comparison rows. AddCompare fills a shared list
 * from static initialisers before main starts; main then rewrites the argument list, runs the
 * library with a Collector as reporter, looks up both sides of each comparison there and hands the
 * pair to Report. The exit code reflects missing measurements only, since the result of Report is
 * not used.
 */
#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace bench
{
namespace
{
std::vector<Compare>& Compares()
{
    // Built on first use, so registration works from static initialisers of other source files
    // whatever order they run in.
    static std::vector<Compare> compares;
    return compares;
}

bool g_quick = false;

// Keeps the median (or the only run) of every benchmark, by name and field.
class Collector : public benchmark::ConsoleReporter
{
public:
    Collector() : benchmark::ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        benchmark::ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
        {
            // With five repetitions the individual runs carry repetitions == 5 and are skipped,
            // leaving the median aggregate; with --quick the single run is taken instead.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (!median && !single) continue;
            // run_name lacks the aggregate's suffix, so a median is found under the plain
            // benchmark name that a Compare gives.
            auto& fields = m_values[run.run_name.str()];
            // The adjusted time is per iteration in the run's own unit; dividing by the multiplier
            // gives seconds. For example, 98.1 us / 1e6 * 1e9 = 98100 ns.
            fields["real_time"] =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
            for (const auto& [name, counter] : run.counters)
                fields[name] = counter.value;
        }
    }

    bool Find(const std::string& name, const std::string& field, double& value) const
    {
        auto run = m_values.find(name);
        if (run == m_values.end()) return false;
        auto at = run->second.find(field);
        if (at == run->second.end()) return false;
        value = at->second;
        return true;
    }

private:
    std::map<std::string, std::map<std::string, double>> m_values;
};
} // namespace

int AddCompare(const Compare& compare)
{
    Compares().push_back(compare);
    return static_cast<int>(Compares().size());
}

bool Quick()
{
    return g_quick;
}
} // namespace bench

int main(int argc, char** argv)
{
    std::vector<char*> args;
    bool filtered = false;
    for (int i = 0; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--quick") == 0)
            bench::g_quick = true;
        else
            args.push_back(argv[i]);
        filtered = filtered || std::strncmp(argv[i], "--benchmark_filter", 18) == 0;
    }
    static char repetitions[] = "--benchmark_repetitions=5";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    static char shortTime[] = "--benchmark_min_time=0.002";
    static char noColor[] = "--benchmark_color=false";
    // Inserted right behind the program name, ahead of the caller's arguments, so that a flag
    // given on the command line is parsed later and overrides these defaults.
    args.insert(args.begin() + 1, noColor);
    if (bench::g_quick)
    {
        args.insert(args.begin() + 1, shortTime);
    }
    else
    {
        args.insert(args.begin() + 1, aggregates);
        args.insert(args.begin() + 1, interleave);
        args.insert(args.begin() + 1, repetitions);
    }
    int count = static_cast<int>(args.size());
    // Ends the array with a null pointer as argv does; count was taken before and leaves it out.
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());

    bench::Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    std::printf("\n");
    int missing = 0;
    for (const bench::Compare& compare : bench::Compares())
    {
        double orv = 0, ref = 0;
        // Both sides may name the same benchmark with different fields, such as heap_bytes against
        // document_bytes.
        if (!collector.Find(compare.orv, compare.field, orv) ||
            !collector.Find(compare.ref, compare.refField.empty() ? compare.field : compare.refField, ref))
        {
            // A filter may have left one out; without a filter this is a fault of the program.
            std::printf("%-44s (not measured)\n", compare.measure.c_str());
            ++missing;
            continue;
        }
        bench::Report(
            {compare.measure, orv, ref, compare.reference, compare.unit, compare.better, compare.goal});
    }
    benchmark::Shutdown();
    return missing == 0 || filtered ? 0 : 1;
}
