#pragma once
// Console output plus the rate of every run, so that a benchmark can print the
// ratio of two rates at the end.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

class RateReporter : public benchmark::ConsoleReporter {
public:
    // `counter` is "bytes_per_second" or "items_per_second".
    explicit RateReporter(std::string counter) : counter_(std::move(counter)) {}

    std::map<std::string, double> rates;  // by benchmark name

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            auto it = run.counters.find(counter_);
            if (it != run.counters.end() && run.run_type == Run::RT_Iteration) {
                rates[run.run_name.function_name] = it->second;
            }
        }
    }

private:
    std::string counter_;
};
