// Benchmarks hold their speed as ratios within one run. The two sides of a ratio run turn about,
// repetition by repetition, so that a slower spell of the machine falls on both alike; each
// repetition of one side is paired with the same repetition of the other, and the ratio printed
// is the median of those pairwise ratios, with their spread.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kro::bench {

using BenchmarkFunction = void (*)(benchmark::State&);
struct Side {
  const char* name;
  BenchmarkFunction function;
};

// Registers sides in turns: all of them once, then again, turns times. Every other turn runs
// them in the opposite order, so that no side always goes first (and always finds the caches
// and the clock as the other left them). configure sets each registration's options (unit,
// minimum time, arguments).
inline void RegisterInTurns(const std::vector<Side>& sides, int turns,
                            const std::function<void(benchmark::internal::Benchmark*)>& configure) {
  for (int turn = 0; turn < turns; ++turn) {
    for (size_t i = 0; i < sides.size(); ++i) {
      const Side& side = sides[turn % 2 ? sides.size() - 1 - i : i];
      configure(benchmark::RegisterBenchmark(side.name, side.function));
    }
  }
}

// The median of the pairwise ratios, with the smallest and the largest of them.
struct PairedRatio {
  double median = 0;
  double lowest = 0;
  double highest = 0;
  int pairs = 0;
};

// Pairs the i-th value of top with the i-th of bottom; pairs with a value of 0 or less do not
// count.
inline PairedRatio PairRatios(const std::vector<double>& top, const std::vector<double>& bottom) {
  std::vector<double> ratios;
  for (size_t i = 0; i < std::min(top.size(), bottom.size()); ++i) {
    if (top[i] > 0 && bottom[i] > 0) ratios.push_back(top[i] / bottom[i]);
  }
  PairedRatio result;
  if (ratios.empty()) return result;
  std::sort(ratios.begin(), ratios.end());
  const size_t n = ratios.size();
  result.median = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
  result.lowest = ratios.front();
  result.highest = ratios.back();
  result.pairs = static_cast<int>(n);
  return result;
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // By default a run is measured by its real time per iteration; a benchmark named here is
  // measured by its counter instead (for example the CPU seconds it reports itself).
  void MeasureByCounter(const std::string& name, const std::string& counter) {
    mCounters[name] = counter;
  }
  // A benchmark named here is measured by its thread's CPU time per iteration: one that does
  // all its work on the benchmark's thread, so that the time other processes of a loaded machine
  // take from it is not counted as its own. Under Wine that time comes in steps of 10 ms, so such
  // a benchmark should run for a second or more.
  void MeasureByCpuTime(const std::string& name) { mCpuTimed.insert(name); }

  // A repetition that failed is kept as a value of 0, which pairs with nothing: dropping it
  // would pair every later repetition of its side with the wrong one of the other.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      const std::string name = NameOf(run);
      const auto counter = mCounters.find(name);
      double value = mCpuTimed.count(name) ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
      if (run.error_occurred) {
        value = 0;
      } else if (counter != mCounters.end()) {
        const auto found = run.counters.find(counter->second);
        value = found == run.counters.end() ? 0 : found->second.value;
      }
      mValues[name].push_back(value);
    }
  }

  // Every repetition's measure of a benchmark, in the order they ran.
  std::vector<double> Values(const std::string& name) const {
    const auto it = mValues.find(name);
    return it == mValues.end() ? std::vector<double>{} : it->second;
  }

  PairedRatio Ratio(const std::string& numerator, const std::string& denominator) const {
    return PairRatios(Values(numerator), Values(denominator));
  }

  // Prints numerator / denominator against its limit (an upper one when atMost), with the
  // spread of the pairs; answers whether the median held. A ratio not measured did not hold.
  bool PrintRatio(const char* numerator, const char* denominator, double limit, bool atMost) {
    const PairedRatio ratio = Ratio(numerator, denominator);
    bool held = false;
    if (PrintMeasured(numerator, denominator, ratio)) {
      held = atMost ? ratio.median <= limit : ratio.median >= limit;
      std::printf("; %s %.2f) %s\n", atMost ? "at most" : "at least", limit,
                  held ? "ok" : "MISSED");
    }
    mAllHeld = mAllHeld && held;
    return held;
  }
  // Whether every ratio printed against a limit held it: the program's exit status.
  bool AllHeld() const { return mAllHeld; }

  // The same for a ratio that is shown but held to nothing.
  void PrintRatio(const char* numerator, const char* denominator) const {
    if (PrintMeasured(numerator, denominator, Ratio(numerator, denominator))) std::printf(")\n");
  }

 private:
  static bool PrintMeasured(const char* numerator, const char* denominator,
                            const PairedRatio& ratio) {
    if (ratio.pairs == 0) {
      std::printf("  %-24s / %-24s : not measured\n", numerator, denominator);
      return false;
    }
    // Four figures, so that a ratio far below 1 still shows.
    std::printf("  %-24s / %-24s = %#6.4g  (%#.4g to %#.4g over %d pairs", numerator, denominator,
                ratio.median, ratio.lowest, ratio.highest, ratio.pairs);
    return true;
  }

  // The registered name with its arguments, without the options that every turn repeats.
  static std::string NameOf(const Run& run) {
    const std::string& args = run.run_name.args;
    return args.empty() ? run.run_name.function_name : run.run_name.function_name + "/" + args;
  }

  bool mAllHeld = true;
  std::map<std::string, std::string> mCounters;
  std::set<std::string> mCpuTimed;
  std::map<std::string, std::vector<double>> mValues;
};

}  // namespace kro::bench
