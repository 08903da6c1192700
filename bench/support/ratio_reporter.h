// Benchmarks hold their speed as ratios within one run: this reporter prints as usual and keeps
// the fastest repetition of each benchmark, so that noise cannot flatter a ratio.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace kro::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const double time = run.GetAdjustedRealTime();
      auto [it, added] = mFastest.emplace(run.run_name.function_name, time);
      if (!added && time < it->second) it->second = time;
    }
  }

  // The fastest time of a benchmark, 0 when it did not run.
  double Fastest(const std::string& name) const {
    const auto it = mFastest.find(name);
    return it == mFastest.end() ? 0 : it->second;
  }

  // Prints numerator / denominator against its limit (an upper one when atMost); answers
  // whether the ratio held.
  bool PrintRatio(const char* numerator, const char* denominator, double limit, bool atMost) const {
    const double top = Fastest(numerator);
    const double bottom = Fastest(denominator);
    if (top <= 0 || bottom <= 0) {
      std::printf("  %-16s / %-16s : not measured\n", numerator, denominator);
      return false;
    }
    const double ratio = top / bottom;
    const bool held = atMost ? ratio <= limit : ratio >= limit;
    std::printf("  %-16s / %-16s = %6.3f  (%s %.2f) %s\n", numerator, denominator, ratio,
                atMost ? "at most" : "at least", limit, held ? "ok" : "MISSED");
    return held;
  }

 private:
  std::map<std::string, double> mFastest;
};

}  // namespace kro::bench
