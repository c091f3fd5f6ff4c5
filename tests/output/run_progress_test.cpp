#include "output/run_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jobs/job.h"
#include "support/fake_file_ops.h"
#include "support/recording_console.h"
#include "support/temp_dir.h"
#include "sync/sync_job.h"

namespace kelvane {
namespace {

using testing::RecordingConsole;

// A console with a window title, which it records.
class TitledConsole final : public RecordingConsole {
 public:
  bool has_title() override { return true; }
  void show_title(std::string_view text) override { titles.emplace_back(text); }
  void restore_title() override { titles.emplace_back("(restored)"); }
  std::vector<std::string> titles;
};

// A clock the test moves, in milliseconds.
struct TestClock {
  std::int64_t ms = 1000;
  WallTime now() const { return {ms / 1000, static_cast<std::uint32_t>(ms % 1000) * 1000000}; }
};

TEST(RunProgress, TitlesName) {
  EXPECT_EQ(RunProgress::scan_title("backup.txt", 2, 3, "the source", 1520),
            "kelvane: backup.txt, job 2 of 3: scanning the source, 1520 files found");
  EXPECT_EQ(RunProgress::acting_title("backup.txt", 2, 3, 10, 1520),
            "kelvane: backup.txt, job 2 of 3: 10 of 1520 paths done");
}

TEST(RunProgress, NewPhasesShowAtOnceCountsAtMostEveryInterval) {
  TitledConsole console;
  TestClock clock;
  RunProgress progress(console, [&] { return clock.now(); });
  progress.start_run("b.txt", 2);
  ASSERT_TRUE(progress.active());
  progress.start_job(1);
  progress.start_scan("the source");
  for (std::size_t i = 1; i <= 100; ++i) progress.found(i);  // within the interval
  clock.ms += RunProgress::interval_ms;
  progress.found(101);
  progress.start_scan("the target");
  progress.start_acting(7);
  clock.ms += RunProgress::interval_ms - 1;
  progress.acted(1);
  clock.ms += 1;
  progress.acted(2);
  clock.ms -= 10000;  // a clock set back
  progress.acted(3);
  progress.end_run();
  progress.end_run();  // once only
  const std::vector<std::string> expected = {
      "kelvane: b.txt, job 1 of 2: scanning the source, 0 files found",
      "kelvane: b.txt, job 1 of 2: scanning the source, 101 files found",
      "kelvane: b.txt, job 1 of 2: scanning the target, 0 files found",
      "kelvane: b.txt, job 1 of 2: 0 of 7 paths done",
      "kelvane: b.txt, job 1 of 2: 2 of 7 paths done",
      "kelvane: b.txt, job 1 of 2: 3 of 7 paths done",
      "(restored)",
  };
  EXPECT_EQ(console.titles, expected);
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
  no_jobs.start_run("b.txt", 0);
  no_jobs.start_scan("the source");
  no_jobs.end_run();
  EXPECT_FALSE(no_jobs.active());
  EXPECT_TRUE(console.titles.empty());
}

// The same job with and without a title to show: the same bytes on both
// streams and in the log, and the title follows the job to its end.
TEST(RunProgress, AJobWritesTheSameBytesWithATitle) {
  auto run = [](Console& console) {
    testing::TempDir dir;
    testing::FakeFileOps fs;
    fs.add_folder("src");
    fs.add_folder("dst");
    fs.add_file("src/a.txt", 1, "a");
    fs.add_file("src/sub/b.txt", 1, "b");
    fs.add_file("dst/old.txt", 1, "o");
    fs.add_file("dst/sub/b.txt", 2, "b");
    std::string log_text;
    {
      RunLog log(path_from_utf8((dir / "jobs.log").string()), console);
      log.progress().start_run("jobs.txt", 1);
      log.progress().start_job(1);
      Job job{path_from_utf8("src"), path_from_utf8("dst"), {"**/*"}, {"+add", "+delete", "+update"}};
      run_job(std::move(job), log, fs, [] { return WallTime{}; });
    }
    return testing::read_file(dir / "jobs.log");
  };
  RecordingConsole plain;
  TitledConsole titled;
  const std::string plain_log = run(plain);
  const std::string titled_log = run(titled);
  EXPECT_EQ(titled.out(), plain.out());
  EXPECT_EQ(titled.err(), plain.err());
  EXPECT_EQ(titled_log, plain_log);
  // Each phase shows as it begins (counts in between only if the machine
  // stalled for the interval), and the title is put back at the end.
  const std::vector<std::string> expected = {
      "kelvane: jobs.txt, job 1 of 1: scanning the source, 0 files found",
      "kelvane: jobs.txt, job 1 of 1: scanning the target, 0 files found",
      "kelvane: jobs.txt, job 1 of 1: 0 of 3 paths done",
      "(restored)",
  };
  std::vector<std::string> phases;
  for (const std::string& title : titled.titles) {
    const bool starts_phase = title.ends_with(", 0 files found") || title.ends_with(": 0 of 3 paths done") ||
                              title == "(restored)";
    if (starts_phase) phases.push_back(title);
  }
  EXPECT_EQ(phases, expected);
}

}  // namespace
}  // namespace kelvane
