// A console reporter that also keeps the time per iteration of every run by benchmark
// name, so a bench program can print its own ratio table after the runs.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

// How a bench program pairs and judges its runs: every "Ours_<case>" run against
// the run "<reference>_<case>", with the limit of its ratio (none: reported only).
struct RatioTable {
    const char* reference;        // name prefix of the comparison runs, without '_'
    const char* referenceHeader;  // column title of their times
    int caseWidth;                // width of the case column
    bool limitColumn;             // print the limit of each case
    std::function<std::optional<double>(const std::string& rest)> limit;
};

// Prints the ratio table of the runs; false when a ratio is over its limit.
inline bool printRatios(const RatioReporter& reporter, const RatioTable& table) {
    if (table.limitColumn)
        std::printf("\n%-*s %12s %12s %8s %6s\n", table.caseWidth, "case", "ours (ns)", table.referenceHeader,
                    "ratio", "limit");
    else
        std::printf("\n%-*s %12s %12s %8s\n", table.caseWidth, "case", "ours (ns)", table.referenceHeader,
                    "ratio");
    bool ok = true;
    for (const auto& [name, ours] : reporter.times) {
        if (name.rfind("Ours_", 0) != 0) continue;
        const std::string rest = name.substr(5);
        auto it = reporter.times.find(std::string(table.reference) + "_" + rest);
        if (it == reporter.times.end() || it->second <= 0) continue;
        const double ratio = ours / it->second;
        const std::optional<double> limit = table.limit(rest);
        const bool pass = !limit || ratio <= *limit;
        ok = ok && pass;
        if (table.limitColumn) {
            char limitText[16] = "-";
            if (limit) std::snprintf(limitText, sizeof limitText, "%.1f", *limit);
            std::printf("%-*s %12.1f %12.1f %8.3f %6s%s\n", table.caseWidth, rest.c_str(), ours, it->second,
                        ratio, limitText, pass ? "" : "  OVER");
        } else {
            std::printf("%-*s %12.1f %12.1f %8.3f%s\n", table.caseWidth, rest.c_str(), ours, it->second,
                        ratio, pass ? "" : "  OVER");
        }
    }
    return ok;
}
