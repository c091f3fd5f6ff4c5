#include "sync/versions.h"

#include <gtest/gtest.h>

#include "support/fake_file_ops.h"
#include "sync/job_report.h"
#include "sync/sync_job.h"
#include "sync_fixture.h"

namespace kelvane {
namespace {

using testing::add_files;
using testing::denied;
using testing::denied_text;
using testing::FakeFileOps;
using testing::FakeOp;
using testing::File;
using testing::Harness;

const LocalDateTime start{2027, 1, 3, 23, 17, 38};
const std::string run_folder = "dst/kelvane-versions/2027-01-03_23-17-38";

TEST(VersionNames, RunFoldersAreNamedByTheJobsStartAndReadBack) {
  EXPECT_EQ(run_folder_name(start), "2027-01-03_23-17-38");
  EXPECT_EQ(run_folder_name({987, 12, 31, 0, 5, 9}, 2), "0987-12-31_00-05-09_2");
  struct Case {
    const char* name;
    bool valid;
  };
  const Case cases[] = {
      {"2027-01-03_23-17-38", true},   {"2027-01-03_23-17-38_2", true},  {"2027-01-03_23-17-38_123", true},
      {"2027-01-03_23-17-38_", false}, {"2027-01-03_23-17-38x", false},  {"2027-01-03 23-17-38", false},
      {"2027-13-03_23-17-38", false},  {"2027-01-03_24-00-00", false},   {"2027-01-03_23-17", false},
      {"notes", false},                {"2027-01-03_23-17-38_2b", false}, {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(run_folder_time(c.name).has_value(), c.valid) << c.name;
  std::optional<LocalDateTime> read = run_folder_time("2027-01-03_23-17-38_2");
  ASSERT_TRUE(read);
  EXPECT_EQ(seconds_between(*read, start), 0);
  EXPECT_EQ(seconds_between({2026, 12, 27, 23, 17, 38}, start), 7 * 86400);
  EXPECT_EQ(seconds_between({2024, 2, 28, 0, 0, 0}, {2024, 3, 1, 0, 0, 0}), 2 * 86400);  // a leap year
  for (const char* path : {"kelvane-versions/a", "Kelvane-Versions/x/y", "kelvane-versions"})
    EXPECT_TRUE(lies_in_versions_folder(path_from_utf8(path))) << path;
  for (const char* path : {"a/kelvane-versions/b", "kelvane-versions2/a", "kelvane"})
    EXPECT_FALSE(lies_in_versions_folder(path_from_utf8(path))) << path;
}

std::string counters_of(const std::string& log) {
  std::size_t at = log.find("# stat: ");
  return at == std::string::npos ? "" : log.substr(at + 8, log.find(", cost", at) - at - 8);
}

// The job's lines between the header and the counter line.
std::string actions_of(const std::string& log) {
  const std::size_t begin = log.find(std::string(80, '#') + "\n", log.find("# strategy: ")) + 81;
  return log.substr(begin, log.find("# stat: ") - begin);
}

struct JobOutcome {
  std::string log;
  std::vector<std::string> changes;
};

JobOutcome run_with(Harness& h, std::vector<std::string> strategy, std::vector<std::string> rules = {"**/*"}) {
  h.fs.clear_record();
  run_job(Job{path_from_utf8("src"), path_from_utf8("dst"), std::move(rules), std::move(strategy)}, h.log, h.fs,
          [] { return WallTime{}; }, {}, [] { return start; });
  return {h.log_text(), h.fs.changes()};
}

// Each old copy an update or a replace overwrites, and each file a deletion
// removes, lies afterwards below the run's folder under its own path, with
// its content and time; the lines and counters are those of a run without
// versions, and one comment line tells where the copies went. Where the
// volume keeps second names the old copy gets one before the new copy is
// put over it; elsewhere it moves, and the new copy is made anew.
TEST(Versions, OldCopiesOfUpdatesReplacesAndDeletionsAreKept) {
  struct Case {
    const char* name;
    bool linkless;
    bool rehearse;
    std::vector<std::string> changes;
  };
  const std::string aside = "set_aside dst/";
  const Case cases[] = {
      {"second names", false, false,
       {"make_folders " + run_folder, aside + "a -> " + run_folder + "/a (keep)", "copy_file src/a -> dst/a",
        "make_folders " + run_folder + "/sub", aside + "sub/gone -> " + run_folder + "/sub/gone", "prune dst/sub",
        "make_folders " + run_folder, aside + "z -> " + run_folder + "/z (keep)", "copy_file src/z -> dst/z"}},
      {"no second names", true, false,
       {"make_folders " + run_folder, aside + "a -> " + run_folder + "/a (keep)", "copy_file src/a -> dst/a (new)",
        "make_folders " + run_folder + "/sub", aside + "sub/gone -> " + run_folder + "/sub/gone", "prune dst/sub",
        "make_folders " + run_folder, aside + "z -> " + run_folder + "/z (keep)", "copy_file src/z -> dst/z (new)"}},
      {"dry run", false, true, {}},
  };
  for (const Case& c : cases) {
    // a is updated, sub/gone deleted, and z, whose target copy is newer, replaced.
    Harness h2;
    add_files(h2.fs, {{"src/a", 5}, {"dst/a", 2}, {"dst/sub/gone", 3}, {"src/z", 1}, {"dst/z", 6}});
    h2.fs.add_file("dst/a", 2, "old a");
    h2.fs.add_file("dst/z", 6, "old z");
    if (c.linkless) h2.fs.make_linkless("dst");
    const std::string before2 = h2.fs.tree();
    std::vector<std::string> all = {"+add", "+delete", "+update", "+replace", "+versions"};
    if (c.rehearse) all.push_back("dry-run");
    JobOutcome run2 = run_with(h2, all);
    EXPECT_EQ(actions_of(run2.log),
              "update\tdst/a\ndelete\tdst/sub/gone\nreplace\tdst/z\n"
              "# earlier versions kept in " + run_folder + ": 3 files\n")
        << c.name;
    EXPECT_EQ(counters_of(run2.log), "add 0, delete 1, update 1, replace 1, error 0") << c.name;
    EXPECT_EQ(run2.changes, c.changes) << c.name;
    if (c.rehearse) {
      EXPECT_EQ(h2.fs.tree(), before2) << c.name;
    } else {
      EXPECT_EQ(h2.fs.tree(),
                "d dst\nf dst/a @5 from src/a\nd dst/kelvane-versions\nd " + run_folder + "\nf " + run_folder +
                    "/a @2 old a\nd " + run_folder + "/sub\nf " + run_folder + "/sub/gone @3 from dst/sub/gone\nf " +
                    run_folder + "/z @6 old z\nf dst/z @1 from src/z\nd src\nf src/a @5 from src/a\nf src/z @1 from src/z\n")
          << c.name;
    }
  }
}

// Where the old copy cannot be set aside, the action fails with its own
// line and nothing changes; where the new copy then fails, the old one is
// taken back, so that the target is as it was.
TEST(Versions, AFailureLeavesTheOldCopyWhereItWas) {
  struct Case {
    const char* name;
    bool linkless;
    FakeOp op;
    const char* path;
    std::string errors;
  };
  const Case cases[] = {
      {"set aside refused", false, FakeOp::set_aside, "dst/a",
       "error\tupdate failed on dst/a: " + denied_text + "\nerror\tdelete failed on dst/gone : " + denied_text + "\n"},
      {"set aside refused, no second names", true, FakeOp::set_aside, "dst/a",
       "error\tupdate failed on dst/a: " + denied_text + "\nerror\tdelete failed on dst/gone : " + denied_text + "\n"},
      {"run folder not made", false, FakeOp::make_folders, run_folder.c_str(),
       "error\tupdate failed on dst/a: " + denied_text + "\nerror\tdelete failed on dst/gone : " + denied_text + "\n"},
      {"new copy fails", false, FakeOp::copy_file, "dst/a", "error\tupdate failed on dst/a: " + denied_text + "\n"},
      {"new copy fails, no second names", true, FakeOp::copy_file, "dst/a",
       "error\tupdate failed on dst/a: " + denied_text + "\n"},
  };
  for (const Case& c : cases) {
    Harness h;
    add_files(h.fs, {{"src/a", 5}, {"dst/a", 2}, {"dst/gone", 3}});
    if (c.linkless) h.fs.make_linkless("dst");
    h.fs.fail(c.op, c.path, denied);
    if (c.op == FakeOp::set_aside) h.fs.fail(c.op, "dst/gone", denied);
    const std::string before = h.fs.tree();
    JobOutcome run = run_with(h, {"+delete", "+update", "+versions"});
    const bool deleted = c.op == FakeOp::copy_file;
    EXPECT_EQ(counters_of(run.log),
              std::string("add 0, delete ") + (deleted ? "1" : "0") + ", update 0, replace 0, error " +
                  (deleted ? "1" : "2"))
        << c.name;
    std::string errors;
    for (std::size_t at = 0; (at = run.log.find("error\t", at)) != std::string::npos; at = run.log.find('\n', at))
      errors += run.log.substr(at, run.log.find('\n', at) + 1 - at);
    EXPECT_EQ(errors, c.errors) << c.name;
    if (deleted) {
      EXPECT_TRUE(h.fs.is_file(run_folder + "/gone")) << c.name;
      EXPECT_EQ(h.fs.tree().find(run_folder + "/a"), std::string::npos) << c.name;
      EXPECT_TRUE(h.fs.is_file("dst/a")) << c.name;
    } else {
      EXPECT_EQ(h.fs.tree(), before) << c.name;
    }
  }
}

// Each run of a job keeps its own folder: a second run, or a second job on
// the same target, in the same second takes the next number.
TEST(Versions, TwoRunsInOneSecondKeepTwoFolders) {
  Harness h;
  add_files(h.fs, {{"src/a", 5}, {"dst/a", 2}});
  h.fs.add_file("dst/a", 2, "first");
  JobOutcome first = run_with(h, {"+update", "+versions"});
  h.fs.add_file("src/a", 9, "third");
  Harness again;
  JobOutcome second = [&] {
    h.fs.clear_record();
    run_job(Job{path_from_utf8("src"), path_from_utf8("dst"), {"**/*"}, {"+update", "+versions"}}, again.log, h.fs,
            [] { return WallTime{}; }, {}, [] { return start; });
    return JobOutcome{again.log_text(), h.fs.changes()};
  }();
  EXPECT_EQ(actions_of(second.log), "update\tdst/a\n# earlier versions kept in " + run_folder + "_2: 1 file\n");
  EXPECT_EQ(actions_of(first.log), "update\tdst/a\n# earlier versions kept in " + run_folder + ": 1 file\n");
  EXPECT_NE(h.fs.tree().find("f " + run_folder + "/a @2 first\n"), std::string::npos) << h.fs.tree();
  EXPECT_NE(h.fs.tree().find("f " + run_folder + "_2/a @5 from src/a\n"), std::string::npos) << h.fs.tree();
  EXPECT_NE(h.fs.tree().find("f dst/a @9 third\n"), std::string::npos) << h.fs.tree();
}

// The versions folder is no part of any job, with versions on or off: its
// files are not listed, not matched, not deleted, and a source file of its
// name is refused rather than copied among them.
TEST(Versions, TheVersionsFolderIsNoPartOfTheJob) {
  for (const char* keep : {"+versions", "-versions"}) {
    Harness h;
    add_files(h.fs, {{"src/a", 5}, {"dst/kelvane-versions/2026-01-01_00-00-00/a", 1},
                     {"src/kelvane-versions/mine", 1}, {"src/Kelvane-Versions/x", 1}});
    JobOutcome run = run_with(h, {"+add", "+delete", "+update", "+replace", keep});
    const std::string refused = ": Error { kind: AlreadyExists, message: \"the target keeps its earlier versions "
                                "under this name\" }\n";
    EXPECT_NE(run.log.find("# to\t dst, scanning, 0 files found\n"), std::string::npos) << keep << run.log;
    EXPECT_EQ(actions_of(run.log), "error\tadd failed on dst/Kelvane-Versions/x" + refused + "add\tdst/a\n" +
                                       "error\tadd failed on dst/kelvane-versions/mine" + refused)
        << keep;
    EXPECT_TRUE(h.fs.is_file("dst/kelvane-versions/2026-01-01_00-00-00/a")) << keep;
    EXPECT_FALSE(h.fs.is_file("dst/kelvane-versions/mine")) << keep;
  }
  // Without versions and without the folder, a source folder of that name
  // is copied as any other.
  Harness h;
  add_files(h.fs, {{"src/kelvane-versions/mine", 1}});
  JobOutcome run = run_with(h, {"+add"});
  EXPECT_EQ(actions_of(run.log), "add\tdst/kelvane-versions/mine\n");
}

// "+versions:N" removes, oldest first, the run folders whose start lies
// more than N days before the job's, at the end of a job that counted no
// error; other folders there stay.
TEST(Versions, OldRunFoldersArePrunedAfterAJobWithoutErrors) {
  struct Case {
    const char* name;
    std::vector<std::string> strategy;
    bool fail;
    std::string line;
    std::vector<std::string> remain;
  };
  const std::string base = "dst/kelvane-versions/";
  const std::vector<std::string> all = {"2026-12-01_00-00-00", "2026-12-25_10-00-00_2", "2026-12-27_23-17-37",
                                        "2026-12-27_23-17-38", "2027-01-02_12-00-00", "notes"};
  const Case cases[] = {
      {"seven days",
       {"+update", "+versions:7"},
       false,
       "# earlier versions older than 7 days removed from dst/kelvane-versions: 3 runs, 4 files\n",
       {"2026-12-27_23-17-38", "2027-01-02_12-00-00", "notes"}},
      {"one day", {"+update", "+versions:1"}, false,
       "# earlier versions older than 1 day removed from dst/kelvane-versions: 5 runs, 6 files\n", {"notes"}},
      {"dry run", {"+update", "+versions:7", "dry-run"}, false,
       "# earlier versions older than 7 days removed from dst/kelvane-versions: 3 runs, 4 files\n", all},
      {"after an error", {"+update", "+versions:7"}, true, "", all},
      {"kept for ever", {"+update", "+versions"}, false, "", all},
  };
  for (const Case& c : cases) {
    Harness h;
    add_files(h.fs, {{"src/a", 5}, {"src/b", 5}, {"dst/b", 1}});
    for (const std::string& run : all) h.fs.add_file(base + run + "/x", 1);
    h.fs.add_file(base + "2026-12-01_00-00-00/deep/y", 1);
    if (c.fail) h.fs.fail(FakeOp::copy_file, "dst/b", denied);
    JobOutcome run = run_with(h, c.strategy);
    const std::size_t at = run.log.find("# earlier versions older");
    EXPECT_EQ(at == std::string::npos ? "" : run.log.substr(at, run.log.find('\n', at) + 1 - at), c.line) << c.name;
    std::vector<std::string> remain;
    for (const std::string& folder : all)
      if (h.fs.is_folder(base + folder)) remain.push_back(folder);
    EXPECT_EQ(remain, c.remain) << c.name;
    if (c.name == std::string("seven days")) {
      // Oldest first: the runs in the order their files go.
      std::vector<std::string> order;
      for (const std::string& change : run.changes) {
        if (change.rfind("remove_file " + base, 0) != 0) continue;
        const std::string folder = change.substr(12 + base.size(), 19);
        if (order.empty() || order.back() != folder) order.push_back(folder);
      }
      EXPECT_EQ(order, (std::vector<std::string>{"2026-12-01_00-00-00", "2026-12-25_10-00-00", "2026-12-27_23-17-37"}));
    }
  }
}

}  // namespace
}  // namespace kelvane
