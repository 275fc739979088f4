#pragma once

// What every benchmark prints around Google Benchmark's table: the table in
// plain text when standard output is not a terminal, one verdict per goal
// ("met" or "missed") and one summary line at the end. A missed goal is
// reported, never turned into a failed run.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace tirm::bench {

// The table's options: colours only on a terminal.
inline benchmark::ConsoleReporter::OutputOptions console_options() {
    return isatty(STDOUT_FILENO) != 0 ? benchmark::ConsoleReporter::OO_ColorTabular
                                      : benchmark::ConsoleReporter::OO_Tabular;
}

// The goals of one program's run. A ratio of 0 stands for runs that did not
// complete; it misses every goal.
class goals {
  public:
    void at_least(const std::string& what, double ratio, double goal) {
        verdict(what, ratio, ">=", goal, ratio > 0 && ratio >= goal);
    }
    void at_most(const std::string& what, double ratio, double goal) {
        verdict(what, ratio, "<=", goal, ratio > 0 && ratio <= goal);
    }
    void print_summary() const {
        if (met_ + missed_ == 0) {
            std::printf("summary: no goals, ratios only\n");
        } else {
            std::printf("summary: %d of %d goals met, %d missed\n", met_, met_ + missed_, missed_);
        }
    }

  private:
    void verdict(const std::string& what, double ratio, const char* relation, double goal,
                 bool met) {
        std::printf("%s: %.3f (goal %s %g): %s\n", what.c_str(), ratio, relation, goal,
                    met ? "met" : "missed");
        ++(met ? met_ : missed_);
    }

    int met_ = 0;
    int missed_ = 0;
};

}  // namespace tirm::bench
