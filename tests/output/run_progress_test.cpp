/*
 * Checks the console title that tells how far a run has got: its wording, and the moments at which
 * it changes. A run is started first, then a job, then its scans and its acting phase, and ending
 * the run puts the old title back. The test moves the clock by hand, so the limit on updates is
 * checked without waiting.
 */
#include "output/run_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/recording_console.h"

namespace kelvane {
namespace {

using testing::RecordingConsole;
using testing::TitledConsole;

// A clock the test moves, in milliseconds.
struct TestClock {
  std::int64_t ms = 1000;
  // The milliseconds are split into whole seconds and nanoseconds: 1999 gives 1 and 999,000,000.
  WallTime now() const { return {ms / 1000, static_cast<std::uint32_t>(ms % 1000) * 1000000}; }
};

TEST(RunProgress, TitlesName) {
  EXPECT_EQ(RunProgress::scan_title("backup.txt", 2, 3, "the source", 1520),
            "scanning the source, 1,520 files found - kelvane: backup.txt, job 2 of 3");
  // The share first, rounded down: 100 % only at the end.
  EXPECT_EQ(RunProgress::acting_title("backup.txt", 2, 3, 7500, 20205),
            "37 % - 7,500 of 20,205 paths done - kelvane: backup.txt, job 2 of 3");
  EXPECT_EQ(RunProgress::acting_title("b.txt", 1, 1, 20204, 20205), "99 % - 20,204 of 20,205 paths done - kelvane: b.txt, job 1 of 1");
  // With no paths at all the share is 100 %, a case that a plain division could not answer.
  EXPECT_EQ(RunProgress::acting_title("b.txt", 1, 1, 0, 0), "100 % - 0 of 0 paths done - kelvane: b.txt, job 1 of 1");
  const std::pair<std::size_t, const char*> numbers[] = {
      {0, "0"}, {999, "999"}, {1000, "1,000"}, {123456, "123,456"}, {1234567, "1,234,567"}};
  for (const auto& [number, text] : numbers) EXPECT_EQ(RunProgress::grouped(number), text);
}

TEST(RunProgress, NewPhasesShowAtOnceCountsAtMostEveryInterval) {
  TitledConsole console;
  TestClock clock;
  // The clock is captured by reference, so later changes to clock.ms reach the progress object.
  RunProgress progress(console, [&] { return clock.now(); });
  progress.start_run("b.txt", 2);
  ASSERT_TRUE(progress.active());
  progress.start_job(1);
  progress.start_scan("the source");
  // The clock stands still here, so none of these counts reaches the title.
  for (std::size_t i = 1; i <= 100; ++i) progress.found(i);  // within the interval
  clock.ms += RunProgress::interval_ms;
  progress.found(101);
  progress.start_scan("the target");
  progress.start_acting(7);
  // One millisecond short of the interval, acted(1) is held back. The wait runs from the "0 of 7"
  // title, so one more millisecond is enough for acted(2), shown as 28 %.
  clock.ms += RunProgress::interval_ms - 1;
  progress.acted(1);
  clock.ms += 1;
  progress.acted(2);
  // The time since the last title is now negative. The count is shown all the same; otherwise the
  // title would stand still until the clock had caught up.
  clock.ms -= 10000;  // a clock set back
  progress.acted(3);
  progress.end_run();
  progress.end_run();  // once only
  const std::vector<std::string> expected = {
      "scanning the source, 0 files found - kelvane: b.txt, job 1 of 2",
      "scanning the source, 101 files found - kelvane: b.txt, job 1 of 2",
      "scanning the target, 0 files found - kelvane: b.txt, job 1 of 2",
      "0 % - 0 of 7 paths done - kelvane: b.txt, job 1 of 2",
      "28 % - 2 of 7 paths done - kelvane: b.txt, job 1 of 2",
      "42 % - 3 of 7 paths done - kelvane: b.txt, job 1 of 2",
      "(restored)",
  };
  EXPECT_EQ(console.titles, expected);
  // Titles go their own way and leave no bytes in either output stream.
  EXPECT_EQ(console.out(), "");
  EXPECT_EQ(console.err(), "");
}

TEST(RunProgress, NothingWithoutATitleOrWithoutJobs) {
  RecordingConsole plain;  // has no title
  RunProgress without_title(plain);
  without_title.start_run("b.txt", 3);
  EXPECT_FALSE(without_title.active());

  TitledConsole console;
  RunProgress no_jobs(console);
  // A run of no jobs never becomes active, so the calls after it are ignored and there is no title
  // to restore.
  no_jobs.start_run("b.txt", 0);
  no_jobs.start_scan("the source");
  no_jobs.end_run();
  EXPECT_FALSE(no_jobs.active());
  EXPECT_TRUE(console.titles.empty());
}

}  // namespace
}  // namespace kelvane
