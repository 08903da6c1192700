// The pairing of the ratio reporter: the i-th repetition of one side goes with the i-th of the
// other, also when a repetition in between failed.
#include "support/ratio_reporter.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <sstream>

namespace kro::bench {
namespace {

using BenchRun = benchmark::BenchmarkReporter::Run;

// One repetition of name that took seconds for one iteration, or failed.
BenchRun Repetition(const char* name, double seconds, bool failed = false) {
  BenchRun run;
  run.run_name.function_name = name;
  run.iterations = 1;
  run.time_unit = benchmark::kSecond;
  run.real_accumulated_time = seconds;
  run.error_occurred = failed;
  return run;
}

class RatioReporterTest : public ::testing::Test {
 protected:
  RatioReporterTest() {
    reporter.SetOutputStream(&console);
    reporter.SetErrorStream(&console);
  }
  // The sides' repetitions in the order the turns ran them.
  void Report(std::initializer_list<BenchRun> runs) {
    for (const BenchRun& run : runs) reporter.ReportRuns({run});
  }

  std::ostringstream console;
  RatioReporter reporter;
};

TEST_F(RatioReporterTest, PairsRepetitionsTurnByTurn) {
  Report({Repetition("top", 2), Repetition("bottom", 1), Repetition("bottom", 4),
          Repetition("top", 4), Repetition("top", 9), Repetition("bottom", 3)});
  const PairedRatio ratio = reporter.Ratio("top", "bottom");
  EXPECT_EQ(ratio.pairs, 3);
  EXPECT_DOUBLE_EQ(ratio.median, 2);
  EXPECT_DOUBLE_EQ(ratio.lowest, 1);
  EXPECT_DOUBLE_EQ(ratio.highest, 3);
}

// A failed repetition drops its own pair only; the turns after it still pair with each other.
TEST_F(RatioReporterTest, AFailedRepetitionLeavesTheLaterPairsAligned) {
  Report({Repetition("top", 1), Repetition("bottom", 1), Repetition("top", 5, true),
          Repetition("bottom", 1), Repetition("top", 2), Repetition("bottom", 2),
          Repetition("top", 3), Repetition("bottom", 3)});
  const PairedRatio ratio = reporter.Ratio("top", "bottom");
  EXPECT_EQ(ratio.pairs, 3);
  EXPECT_DOUBLE_EQ(ratio.lowest, 1);
  EXPECT_DOUBLE_EQ(ratio.highest, 1);
}

// A side measured by its counter pairs by that counter, not by its time.
TEST_F(RatioReporterTest, MeasuresByCounterWhenTold) {
  reporter.MeasureByCounter("top", "cpu_s");
  BenchRun top = Repetition("top", 10);
  top.counters["cpu_s"] = 3;
  Report({top, Repetition("bottom", 2)});
  EXPECT_DOUBLE_EQ(reporter.Ratio("top", "bottom").median, 1.5);
}

TEST_F(RatioReporterTest, MeasuresByCpuTimeWhenTold) {
  reporter.MeasureByCpuTime("top");
  reporter.MeasureByCpuTime("bottom");
  BenchRun top = Repetition("top", 10);
  top.cpu_accumulated_time = 4;
  BenchRun bottom = Repetition("bottom", 10);
  bottom.cpu_accumulated_time = 2;
  Report({top, bottom});
  EXPECT_DOUBLE_EQ(reporter.Ratio("top", "bottom").median, 2);
}

// The exit status: a missed limit, or a ratio that was never measured, fails the program.
TEST_F(RatioReporterTest, AnyMissedOrUnmeasuredLimitFailsTheRun) {
  Report({Repetition("top", 3), Repetition("bottom", 2)});
  EXPECT_TRUE(reporter.PrintRatio("top", "bottom", 1.5, true));
  EXPECT_TRUE(reporter.AllHeld());
  EXPECT_FALSE(reporter.PrintRatio("top", "bottom", 2, false));
  EXPECT_FALSE(reporter.AllHeld());

  RatioReporter other;
  other.SetOutputStream(&console);
  EXPECT_FALSE(other.PrintRatio("top", "bottom", 10, true));
  EXPECT_FALSE(other.AllHeld());
}

}  // namespace
}  // namespace kro::bench
