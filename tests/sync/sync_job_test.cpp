/*
 * Runs whole jobs through run_job on an in-memory file system and compares exact text: standard
 * output, standard error and, in several tests, the log file. What the job did to the files is
 * checked apart from that, through the fake's tree, its record of calls and single files. An error
 * line appears bare on standard error and with the prefix "error\t" in the log. Clocks are
 * scripted or stand still, so the cost in the counter line can be predicted. Harness::log_text
 * closes the log, so it is called after the last run that writes to it.
 */
#include "sync/sync_job.h"

#include <gtest/gtest.h>

#include "filter/filter.h"
#include "jobs/strategy.h"
#include "support/fake_file_ops.h"
#include "support/recording_console.h"
#include "support/temp_dir.h"
#include "sync/job_report.h"
#include "sync_fixture.h"

namespace kelvane {
namespace {

using testing::add_files;
using testing::FakeFileOps;
using testing::File;
using testing::Harness;
using testing::RecordingConsole;
using testing::TempDir;
using testing::TitledConsole;

// Gives its readings in turn and notes how much standard output existed at each one, which shows
// at what point of the job the clock was read. The closure from clock() keeps a pointer to this
// object, so the object must outlive the run.
struct StepClock {
  std::vector<WallTime> readings;
  const RecordingConsole& console;
  // One entry per reading taken; its size is also the count that picks the next reading.
  std::vector<std::size_t> out_sizes;
  WallClock clock() {
    return [this] {
      out_sizes.push_back(console.out().size());
      // The entry was added just before, so the first call has size 1 and takes index 0. Once the
      // list is used up, the last reading repeats: with three readings the fourth call gives
      // min(4, 3) - 1 = 2. At least one reading is needed, or the index would wrap below zero.
      return readings[std::min(out_sizes.size(), readings.size()) - 1];
    };
  }
};

// The banner line that stands above and below a job's header. With its newline it is 81
// characters, the offset the tests below use to cut the header off.
const std::string hashes(80, '#');

TEST(RunJob, WritesTheWholeBlock) {
  Harness h;
  // The rules pass a.txt and sub/b.txt of the source and old.txt of the target, hence "2 files
  // found" and "1 files found". c.txt is excluded by its rule, while d.txt and keep.txt match
  // none.
  add_files(h.fs, {{"src/a.txt", 1}, {"src/sub/b.txt", 1}, {"src/c.txt", 1}, {"src/d.txt", 1}, {"dst/old.txt", 1},
                   {"dst/keep.txt", 1}});
  // The last reading lies 1,500,000 ns after the first, which is the 1.5ms in the counter line.
  StepClock clock{{{100, 0}, {100, 7}, {100, 1'500'000}}, h.console, {}};
  Job job{path_from_utf8("src"), path_from_utf8("dst"), {"a.txt", "sub/b.txt", "!c.txt", "old.txt"},
          {"+add", "+delete", "+update"}};
  auto stop = run_job(std::move(job), h.log, h.fs, clock.clock());
  EXPECT_FALSE(stop.has_value());
  const std::string header = hashes + "\n"
                             "# from\t src, scanning, 2 files found\n"
                             "# to\t dst, scanning, 1 files found\n"
                             "# filter: a.txt | sub/b.txt | !c.txt | old.txt\n"
                             "# strategy: +add | +delete | +update\n" +
                             hashes + "\n";
  // Both sides are worked through in one common path order, so the deletion of old.txt falls
  // between the two adds.
  const std::string actions = "add\tdst/a.txt\n"
                              "delete\tdst/old.txt\n"
                              "add\tdst/sub/b.txt\n";
  const std::string footer = "# stat: add 2, delete 1, update 0, replace 0, error 0, cost 1.5ms\n"
                             "#\n";
  EXPECT_EQ(h.console.out(), header + actions + footer);
  EXPECT_EQ(h.console.err(), "");
  EXPECT_EQ(h.log_text(), header + actions + footer);
  // Two readings when the comparison starts, one after its last path.
  EXPECT_EQ(clock.out_sizes, (std::vector<std::size_t>{header.size(), header.size(), (header + actions).size()}));
  // A target file that no rule matches isn't the job's to delete, even with +delete and no such
  // file in the source.
  EXPECT_TRUE(h.fs.is_file("dst/keep.txt"));
  EXPECT_TRUE(h.fs.is_file("dst/sub/b.txt"));
}

// A job whose rules do not build prints the filter's message as its only
// line, touches nothing and stops the process with it.
TEST(RunJob, AnInvalidRuleStopsTheProcessWithTheFiltersMessage) {
  const std::vector<std::string> rule_lists[] = {{"!**/{a,b"}, {"**/*", "[z-a]", "}"}, {"a}", "["}, {"![]"}};
  for (const std::vector<std::string>& rules : rule_lists) {
    auto built = build_filter(rules);
    ASSERT_FALSE(built.ok()) << rules.front();
    // Built from the filter's own error and the rule its index points to, so the test holds the
    // job to the filter's message without repeating its wording.
    const std::string message = invalid_pattern_line(rules[built.error().index], built.error().error);
    RecordingConsole console;
    RunLog log(console);
    FakeFileOps disk;
    add_files(disk, {{"src/a", 1}});
    auto stop = run_job(Job{path_from_utf8("src"), path_from_utf8("dst"), rules, {"+add"}}, log, disk,
                        [] { return WallTime{}; });
    ASSERT_TRUE(stop.has_value()) << rules.front();
    EXPECT_EQ(stop->message, message);
    EXPECT_EQ(console.err(), message + "\n");
    EXPECT_EQ(console.out(), "");
    EXPECT_TRUE(disk.changes().empty()) << rules.front();
    // No call at all, not even a listing: the rules are built before either folder is scanned.
    EXPECT_TRUE(disk.calls().empty()) << rules.front();
  }
}

TEST(RunJob, TheDryRunOptionRehearses) {
  Harness h;
  add_files(h.fs, {{"src/a.txt", 1}, {"dst/old.txt", 1}});
  std::string tree_before = h.fs.tree();
  // With a single reading each call gives the same time, so the cost is 0ns.
  StepClock clock{{{100, 0}}, h.console, {}};
  Job job{path_from_utf8("src"), path_from_utf8("dst"), {"a.txt", "old.txt"}, {"+add", "+delete", "dry-run"}};
  run_job(std::move(job), h.log, h.fs, clock.clock());
  // A rehearsal writes the action lines and counts of a real run; in this output just the strategy
  // line gives it away.
  EXPECT_EQ(h.log_text(), hashes + "\n"
                          "# from\t src, scanning, 1 files found\n"
                          "# to\t dst, scanning, 1 files found\n"
                          "# filter: a.txt | old.txt\n"
                          "# strategy: +add | +delete | dry-run\n" +
                          hashes + "\n"
                          "add\tdst/a.txt\n"
                          "delete\tdst/old.txt\n"
                          "# stat: add 1, delete 1, update 0, replace 0, error 0, cost 0ns\n"
                          "#\n");
  EXPECT_TRUE(h.fs.changes().empty());
  EXPECT_EQ(h.fs.tree(), tree_before);
  // The complete record of calls: the two scans, the source's first, and nothing that asks for
  // times or writes.
  EXPECT_EQ(h.fs.calls(), (std::vector<std::string>{"list_files src", "list_files dst"}));
}

// Follows the dry-run switch from the command line into the options and the printed strategy line.
// No file passes the filter in any row, since an empty rule list matches nothing and "x" is
// neither src/a nor dst/b, so the rest of the block stays the same.
TEST(RunJob, EmptyListsAndTheDryRunOption) {
  struct Case {
    std::vector<std::string> filter_rules;
    std::vector<std::string> strategy_options;
    bool dry_run_switch;  // the command line's, as the run cycle applies it
    const char* filter_line;
    const char* strategy_line;
  };
  // The switch adds "dry-run" at the end, but not a second time: where the options already hold
  // it, it keeps its place at the front. Contradicting options such as +add and -add are printed
  // as given.
  const Case cases[] = {
      {{}, {}, false, "# filter: ", "# strategy: "},
      {{}, {}, true, "# filter: ", "# strategy: dry-run"},
      {{}, {"dry-run", "+add"}, true, "# filter: ", "# strategy: dry-run | +add"},
      {{"x"}, {"+add", "-add"}, true, "# filter: x", "# strategy: +add | -add | dry-run"},
  };
  for (const Case& c : cases) {
    Harness h;
    add_files(h.fs, {{"src/a", 1}, {"dst/b", 1}});
    StepClock clock{{{100, 0}}, h.console, {}};
    std::vector<std::string> options = c.strategy_options;
    // Changes the list in place, so it has to come before the job is built from it.
    apply_dry_run_switch(options, c.dry_run_switch);
    run_job(Job{path_from_utf8("src"), path_from_utf8("dst"), c.filter_rules, options}, h.log, h.fs, clock.clock());
    EXPECT_EQ(h.console.out(), hashes + "\n"
                               "# from\t src, scanning, 0 files found\n"
                               "# to\t dst, scanning, 0 files found\n" +
                               c.filter_line + "\n" + c.strategy_line + "\n" + hashes + "\n" +
                               "# stat: add 0, delete 0, update 0, replace 0, error 0, cost 0ns\n"
                               "#\n")
        << c.strategy_line;
    EXPECT_EQ(h.console.err(), "") << c.strategy_line;
  }
}

// With an unreadable source each target file looks as if its source were gone. The job must then
// hold back its deletions and say so in one error, rather than empty the target.
TEST(RunJob, MissingSourceDeletesNothing) {
  Harness h;
  add_files(h.fs, {{"dst/old.txt", 1}});
  // The clock goes back during the comparison: the cost is zero.
  StepClock clock{{{100, 5}, {100, 5}, {99, 0}}, h.console, {}};
  Job job{path_from_utf8("gone"), path_from_utf8("dst"), {"old.txt"}, {"+add", "+delete"}};
  run_job(std::move(job), h.log, h.fs, clock.clock());
  EXPECT_EQ(h.console.err(), "delete skipped, source not fully read: gone: Kind(NotFound)\n");
  EXPECT_EQ(h.log_text(), hashes + "\n"
                          "# from\t gone, scanning, 0 files found\n"
                          "# to\t dst, scanning, 1 files found\n"
                          "# filter: old.txt\n"
                          "# strategy: +add | +delete\n" +
                          hashes + "\n"
                          "error\tdelete skipped, source not fully read: gone: Kind(NotFound)\n"
                          "# stat: add 0, delete 0, update 0, replace 0, error 1, cost 0ns\n"
                          "#\n");
  EXPECT_TRUE(h.fs.is_file("dst/old.txt"));
}

TEST(RunJob, ASourceRootThatIsNoFolderIsOneErrorUnderEveryStrategy) {
  // target_file decides whether the target holds a file that +delete would take.
  struct Case { std::vector<std::string> options; bool target_file; const char* error; };
  const Case cases[] = {
      {{"+add", "+update"}, true, "source not read: gone: Kind(NotFound)"},
      {{"+add"}, false, "source not read: gone: Kind(NotFound)"},
      {{"+update", "+replace"}, true, "source not read: gone: Kind(NotFound)"},
      {{"dry-run", "+add", "+delete"}, true, "delete skipped, source not fully read: gone: Kind(NotFound)"},
      {{"+delete"}, false, "source not read: gone: Kind(NotFound)"},  // nothing to hold back
      {{}, true, "source not read: gone: Kind(NotFound)"},
  };
  for (const Case& c : cases) {
    Harness h;
    add_files(h.fs, {});
    // With this file and +delete the error speaks of the skipped deletion, in a rehearsal as well.
    // Without either of them it is the plain "source not read".
    if (c.target_file) h.fs.add_file("dst/old.txt", 1, "old");
    run_job(Job{path_from_utf8("gone"), path_from_utf8("dst"), {"**/*"}, c.options}, h.log, h.fs,
            [] { return WallTime{}; });
    std::string row;
    for (const std::string& option : c.options) row += option + " ";
    EXPECT_EQ(h.console.err(), std::string(c.error) + "\n") << row;
    const std::string log = h.log_text();
    // The searched text runs from the error line straight into the counter line, so nothing may
    // stand between them and the error count must be 1. It stops before the cost, which is left
    // open.
    EXPECT_NE(log.find("\nerror\t" + std::string(c.error) + "\n# stat: add 0, delete 0, update 0, replace 0, error 1, "),
              std::string::npos)
        << log;
  }
  // A source that is a file, not a folder, is no source either.
  Harness h;
  add_files(h.fs, {{"src/a", 1}});
  run_job(Job{path_from_utf8("src/a"), path_from_utf8("dst"), {"**/*"}, {"+add"}}, h.log, h.fs,
          [] { return WallTime{}; });
  EXPECT_EQ(h.console.err(), "source not read: " + path_display(path_from_utf8("src/a")) + ": Kind(NotADirectory)\n");
}

// Two jobs of one tree: a backup folder inside the tree it backs up, and a
// source inside the folder it is copied to. Neither takes the other's files.
TEST(RunJob, AFolderInsideTheOtherIsLeftOutOfItsScan) {
  struct Case {
    const char* name;
    const char* source;
    const char* target;
    std::vector<File> files;
    std::string block;  // after the opening banner, up to the counter line
    std::string tree;   // of the whole fake disk after the run
  };
  // The part of the header that is alike in all cases; the note about a folder left out comes
  // before it, right after the scan lines.
  const std::string header_end = "# filter: **/*\n# strategy: +add | +delete\n" + hashes + "\n";
  // Without the exclusion the first job would take s/bk/a for a source file bk/a and copy it to
  // s/bk/bk/a. In the second, t/src/docs/thesis.txt would count as a target file without a source,
  // and +delete would remove the source itself. In the third, "same/" and "same" are one folder:
  // nothing is left out, and the file is level with itself, so there is no action.
  const Case cases[] = {
      {"the target inside the source", "s", "s/bk", {{"s/a", 1}, {"s/bk/a", 1}, {"s/bk/old", 1}},
       "# from\t s, scanning, 1 files found\n# to\t s/bk, scanning, 2 files found\n"
       "# s/bk lies inside the source: left out of the source's scan\n" + header_end + "delete\ts/bk/old\n",
       "d s\nf s/a @1 from s/a\nd s/bk\nf s/bk/a @1 from s/bk/a\n"},
      {"the source inside the target", "t/src", "t", {{"t/src/docs/thesis.txt", 1}, {"t/old", 1}},
       "# from\t t/src, scanning, 1 files found\n# to\t t, scanning, 1 files found\n"
       "# t/src lies inside the target: left out of the target's scan\n" + header_end +
       "add\tt/docs/thesis.txt\ndelete\tt/old\n",
       "d t\nd t/docs\nf t/docs/thesis.txt @1 from t/src/docs/thesis.txt\nd t/src\nd t/src/docs\n"
       "f t/src/docs/thesis.txt @1 from t/src/docs/thesis.txt\n"},
      {"a source that is its target", "same", "same/", {{"same/a", 1}},
       "# from\t same, scanning, 1 files found\n# to\t same/, scanning, 1 files found\n" + header_end,
       "d same\nf same/a @1 from same/a\n"},
  };
  for (const Case& c : cases) {
    Harness h;
    // Filled by hand and not with add_files, which would add src and dst and so put two more
    // folders into the compared tree.
    for (const File& f : c.files) h.fs.add_file(f.path, f.time, std::string("from ") + f.path);
    StepClock clock{{{100, 0}}, h.console, {}};
    run_job(Job{path_from_utf8(c.source), path_from_utf8(c.target), {"**/*"}, {"+add", "+delete"}}, h.log,
            h.fs, clock.clock());
    const std::string out = h.console.out();
    // Cuts out the text after the opening banner and its newline, up to the counter line: it
    // starts at 81, and the same 81 is taken off the length.
    EXPECT_EQ(out.substr(hashes.size() + 1, out.find("# stat:") - hashes.size() - 1), c.block) << c.name;
    EXPECT_EQ(h.fs.tree(), c.tree) << c.name;
  }
}

TEST(RunJob, TheRunsOwnConfigurationAndLogAreLeftAlone) {
  Harness h;
  // Both files would be touched if they weren't protected: src/jobs.log @9 is newer than
  // dst/jobs.log @1, so +update would overwrite the log, and jobs.txt has no source, so +delete
  // would take it. dst/other is the control that does get deleted.
  add_files(h.fs, {{"src/jobs.log", 9}, {"dst/jobs.txt", 1}, {"dst/jobs.log", 1}, {"dst/other", 1}});
  StepClock clock{{{100, 0}}, h.console, {}};
  const RunFiles run_files{path_from_utf8("dst/jobs.txt"), path_from_utf8("dst/jobs.log")};
  // The rehearsal has to come first: it leaves dst/other in place, so the real run can list the
  // same deletion. The other way round there would be nothing left to rehearse.
  for (bool rehearse : {true, false}) {
    h.console.clear();
    std::vector<std::string> options = {"+add", "+delete", "+update"};
    if (rehearse) options.push_back("dry-run");
    run_job(Job{path_from_utf8("src"), path_from_utf8("dst"), {"**/*"}, options}, h.log, h.fs,
            clock.clock(), run_files);
    const std::string out = h.console.out();
    // The search starts behind the first banner, at 81, and so finds the second one; another 81
    // steps over that and its newline to the first line after the header.
    const std::size_t actions = out.find(hashes, hashes.size() + 1) + hashes.size() + 1;
    EXPECT_EQ(out.substr(actions, out.find("# stat:") - actions),
              "# left alone: dst/jobs.log, the log of this run\n"
              "# left alone: dst/jobs.txt, the configuration file being run\n"
              "delete\tdst/other\n")
        << rehearse;
  }
  EXPECT_TRUE(h.fs.is_file("dst/jobs.txt"));
  EXPECT_TRUE(h.fs.is_file("dst/jobs.log"));
  EXPECT_FALSE(h.fs.is_file("dst/other"));
}

// The same job with and without a title to show: the same bytes on both
// streams and in the log, and the title follows the job to its end.
TEST(RunJob, WritesTheSameBytesWithATitle) {
  // Each call builds its own folder and file system, because the job changes the tree and the
  // second console must see the same start as the first.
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
      // The inner scope ends the log before its file is read, so everything has been written by
      // then.
      RunLog log(path_from_utf8((dir / "jobs.log").string()), console);
      // These two calls supply the "jobs.txt, job 1 of 1" of the titles and come before the job,
      // whose scans already show it.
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
      "scanning the source, 0 files found - kelvane: jobs.txt, job 1 of 1",
      "scanning the target, 0 files found - kelvane: jobs.txt, job 1 of 1",
      "0 % - 0 of 3 paths done - kelvane: jobs.txt, job 1 of 1",
      "(restored)",
  };
  std::vector<std::string> phases;
  for (const std::string& title : titled.titles) {
    // Titles with other counts depend on how long the machine took, so they are dropped here and
    // just the start of each phase and the restoring are compared, in order and number.
    const bool starts_phase = title.starts_with("scanning the source, 0 files found") ||
                              title.starts_with("scanning the target, 0 files found") ||
                              title.starts_with("0 % - 0 of 3 paths done") ||
                              title == "(restored)";
    if (starts_phase) phases.push_back(title);
  }
  EXPECT_EQ(phases, expected);
}

}  // namespace
}  // namespace kelvane
