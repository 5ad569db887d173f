// The benchmarks' reporter: prints as the console reporter does and keeps every case's
// time per iteration, in milliseconds, for the table of ratios each benchmark closes
// with. With repetitions, the fastest one (the least disturbed by whatever else the
// machine runs); without, the one run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <set>
#include <string>
#include <vector>

class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string& name = run.run_name.function_name;
      if (run.run_type == Run::RT_Iteration) {
        if (fastest_.count(name) == 0) times_[name] = run.GetAdjustedRealTime();
      } else if (run.aggregate_name == "min") {
        fastest_.insert(name);
        times_[name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The case's time, or null when it did not run.
  const double* Find(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, double> times_;
  std::set<std::string> fastest_;  // cases whose time is the fastest repetition's
};
