/*
 * Runs reconcile against a fake file system and compares log lines, counters, recorded calls and
 * the tree left behind with literal text. A test fills a Harness with files and sets faults or
 * volume traits on its fake; run_reconcile then lists both trees and hands the sorted lists to
 * reconcile. Whatever shapes the listing has to be set before run_reconcile, which does the
 * listing itself. Rehearsals go through a DryRunFileOps wrapped round the same fake, so that a dry
 * run can be held to the text of a real one. File times are small integers, which keeps the
 * comparisons easy to follow by hand.
 */
#include "sync/reconcile.h"

#include <gtest/gtest.h>

#include "support/fake_file_ops.h"
#include "sync/dry_run_file_ops.h"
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
using testing::sorted_listing;

// Puts the counters into one line of text, so that a single comparison covers them together and a
// failure prints both sides in full. The expected strings in the tables below have to match this
// wording and order to the letter.
std::string counters(const JobCounts& s) {
  return "add " + std::to_string(s.add) + ", delete " + std::to_string(s.delete_) + ", update " +
         std::to_string(s.update) + ", replace " + std::to_string(s.replace) + ", error " + std::to_string(s.error);
}

// Lists src and dst through fs, forgets those calls, and reconciles them
// through ops (fs itself unless given).
JobCounts run_reconcile(FakeFileOps& fs, RunLog& log, Strategy strategy, FileOps* ops = nullptr) {
  // The listing goes through the fake itself even when ops is a rehearsal, so real and dry runs
  // start from the same lists. Both lists have to be sorted, because reconcile walks them side by
  // side in path order.
  FileList source = sorted_listing(fs, "src");
  FileList target = sorted_listing(fs, "dst");
  // Has to come after both listings and before reconcile: the tests compare the recorded calls
  // from the first one on, and the listing's own calls would stand in front of them.
  fs.clear_record();
  // Only the operations are swapped for a rehearsal; the roots and the log stay the same. The
  // strategy's dry_run flag is not set here, so a caller that passes a rehearsal sets it as well.
  SyncContext context{path_from_utf8("src"), path_from_utf8("dst"), ops ? *ops : fs, strategy, log};
  // Starts anew for each call, so a test that runs twice on one Harness gets the counts of each
  // run apart, while the harness's log goes on growing over both.
  JobCounts stat;
  reconcile(context, source, target, stat);
  return stat;
}


// Takes one file name through the combinations of where it exists, which is newer and which
// actions are on. The calls are checked along with the output, so a time read that the strategy
// has no use for fails the test even when the outcome is right.
TEST(Reconcile, DecisionTable) {
  struct Case {
    const char* name;
    Strategy strategy;
    std::vector<File> files;
    // Paths whose modified_time fails in this case. Such a failure is no error of the job:
    // standard error has to stay empty and the error count 0 in these rows too.
    std::vector<const char*> unreadable_times;
    const char* out;
    const char* counters;
    std::vector<std::string> calls;
  };
  // The source's time is read first, and the target's is read even when the source's could not be:
  // the rows with src/a unreadable expect both calls.
  const std::vector<std::string> reads = {"modified_time src/a", "modified_time dst/a"};
  // The copy carries no "(new)" here, unlike the one an add makes. That mark tells a copy over an
  // existing file from one that expects the name to be free.
  const std::vector<std::string> reads_and_copy = {"modified_time src/a", "modified_time dst/a",
                                                   "copy_file src/a -> dst/a"};
  // Only a strictly later source is an update: 8 against 7 updates, 7 against 7 does not. Equal
  // and older sources belong to replace, so with both actions on, a file that is not newer is
  // copied again and reported as a replace. A time that cannot be read leaves the order unknown;
  // then replace acts only if update is on as well, and with just one of the two on, the times are
  // read and nothing is copied.
  const Case cases[] = {
      {"source only, add on", {.add = true}, {{"src/a", 1}}, {},
       "add\tdst/a\n", "add 1, delete 0, update 0, replace 0, error 0",
       {"make_folders dst", "copy_file src/a -> dst/a (new)"}},
      {"source only, add off", {.delete_ = true, .update = true, .replace = true}, {{"src/a", 1}}, {},
       "", "add 0, delete 0, update 0, replace 0, error 0", {}},
      // (A source file beside it: a source with none deletes nothing.)
      {"target only, delete on", {.delete_ = true}, {{"src/b", 1}, {"dst/a", 1}}, {},
       "delete\tdst/a\n", "add 0, delete 1, update 0, replace 0, error 0", {"remove_file dst/a (root dst)"}},
      {"target only, delete off", {.add = true, .update = true, .replace = true}, {{"dst/a", 1}}, {},
       "", "add 0, delete 0, update 0, replace 0, error 0", {}},
      {"both, update and replace off: no time read", {.add = true, .delete_ = true}, {{"src/a", 2}, {"dst/a", 1}}, {},
       "", "add 0, delete 0, update 0, replace 0, error 0", {}},
      {"source newer, update on", {.update = true}, {{"src/a", 2}, {"dst/a", 1}}, {},
       "update\tdst/a\n", "add 0, delete 0, update 1, replace 0, error 0", reads_and_copy},
      {"source newer, only replace on", {.replace = true}, {{"src/a", 2}, {"dst/a", 1}}, {},
       "", "add 0, delete 0, update 0, replace 0, error 0", reads},
      {"source newer, both on", {.update = true, .replace = true}, {{"src/a", 2}, {"dst/a", 1}}, {},
       "update\tdst/a\n", "add 0, delete 0, update 1, replace 0, error 0", reads_and_copy},
      {"source older, replace on", {.replace = true}, {{"src/a", 1}, {"dst/a", 2}}, {},
       "replace\tdst/a\n", "add 0, delete 0, update 0, replace 1, error 0", reads_and_copy},
      {"source older, only update on", {.update = true}, {{"src/a", 1}, {"dst/a", 2}}, {},
       "", "add 0, delete 0, update 0, replace 0, error 0", reads},
      {"source older, both on", {.update = true, .replace = true}, {{"src/a", 1}, {"dst/a", 2}}, {},
       "replace\tdst/a\n", "add 0, delete 0, update 0, replace 1, error 0", reads_and_copy},
      {"same time, only update on", {.update = true}, {{"src/a", 7}, {"dst/a", 7}}, {},
       "", "add 0, delete 0, update 0, replace 0, error 0", reads},
      {"same time, replace on", {.replace = true}, {{"src/a", 7}, {"dst/a", 7}}, {},
       "replace\tdst/a\n", "add 0, delete 0, update 0, replace 1, error 0", reads_and_copy},
      {"same time, both on", {.update = true, .replace = true}, {{"src/a", 7}, {"dst/a", 7}}, {},
       "replace\tdst/a\n", "add 0, delete 0, update 0, replace 1, error 0", reads_and_copy},
      {"one tick newer", {.update = true}, {{"src/a", 8}, {"dst/a", 7}}, {},
       "update\tdst/a\n", "add 0, delete 0, update 1, replace 0, error 0", reads_and_copy},
      {"source time unreadable, both on", {.update = true, .replace = true}, {{"src/a", 2}, {"dst/a", 1}}, {"src/a"},
       "replace\tdst/a\n", "add 0, delete 0, update 0, replace 1, error 0", reads_and_copy},
      {"target time unreadable, both on", {.update = true, .replace = true}, {{"src/a", 2}, {"dst/a", 1}}, {"dst/a"},
       "replace\tdst/a\n", "add 0, delete 0, update 0, replace 1, error 0", reads_and_copy},
      {"both times unreadable, both on", {.update = true, .replace = true}, {{"src/a", 1}, {"dst/a", 2}},
       {"src/a", "dst/a"}, "replace\tdst/a\n", "add 0, delete 0, update 0, replace 1, error 0", reads_and_copy},
      {"time unreadable, only update on", {.update = true}, {{"src/a", 2}, {"dst/a", 1}}, {"src/a"},
       "", "add 0, delete 0, update 0, replace 0, error 0", reads},
      {"time unreadable, only replace on", {.replace = true}, {{"src/a", 1}, {"dst/a", 2}}, {"dst/a"},
       "", "add 0, delete 0, update 0, replace 0, error 0", reads},
  };
  for (const Case& c : cases) {
    // A new harness for each row keeps files, planted failures and console text from leaking into
    // the next one.
    Harness h;
    add_files(h.fs, c.files);
    // Planted before run_reconcile, so the failure is in place when the times are first asked for.
    // The entry is still listed; just its time is out of reach.
    for (const char* path : c.unreadable_times) h.fs.fail(FakeOp::modified_time, path, denied);
    JobCounts stat = run_reconcile(h.fs, h.log, c.strategy);
    EXPECT_EQ(h.console.out(), c.out) << c.name;
    EXPECT_EQ(h.console.err(), "") << c.name;
    EXPECT_EQ(counters(stat), c.counters) << c.name;
    EXPECT_EQ(h.fs.calls(), c.calls) << c.name;
  }
}

// Compares the whole tree, source included, so a stray write below src would show up as well.
TEST(Reconcile, ActionsChangeTheTargetOnly) {
  Harness h;
  // One file for each action: src/new/a has no partner and needs a folder made, src/both is newer
  // at 9 against 1, and dst/gone/deep/x sits two folders down, so its removal has a chain of empty
  // folders to clear.
  add_files(h.fs, {{"src/new/a", 5}, {"src/both", 9}, {"dst/both", 1}, {"dst/gone/deep/x", 1}});
  JobCounts stat = run_reconcile(h.fs, h.log, {.add = true, .delete_ = true, .update = true});
  // In the tree below, a copy carries the time of its source: dst/both goes from @1 to @9 and
  // dst/new/a arrives at @5. Without that, the next run would compare against the time of copying.
  EXPECT_EQ(counters(stat), "add 1, delete 1, update 1, replace 0, error 0");
  // The emptied folders below the target go, the target itself stays.
  EXPECT_EQ(h.fs.tree(),
            "d dst\n"
            "f dst/both @9 from src/both\n"
            "d dst/new\n"
            "f dst/new/a @5 from src/new/a\n"
            "d src\n"
            "f src/both @9 from src/both\n"
            "d src/new\n"
            "f src/new/a @5 from src/new/a\n");
}

// The precision has to be looked up for each file's own folder, as volumes can be mounted inside
// one another below a single target root.
TEST(Reconcile, EachFileIsComparedAtThePrecisionOfTheVolumeItLiesOn) {
  Harness h;
  // A FAT drive mounted at dst/fat, and a fine volume mounted inside it.
  h.fs.set_grain("dst/fat", TimeGrain::two_seconds);
  // The innermost mount decides: without this setting, d at 11 against 10 would fall into the
  // 2-second step of dst/fat and be left alone.
  h.fs.set_grain("dst/fat/inner", TimeGrain::exact);
  // On dst/fat, b at 11 falls into the step that starts at 10 and is not newer, while c at 12 is a
  // full step later. The folder dst/fatter merely begins with the same letters as the mount;
  // matching by bare text prefix would give e the coarse step and lose its update.
  add_files(h.fs, {{"src/a", 11}, {"dst/a", 10},
                   {"src/fat/b", 11}, {"dst/fat/b", 10},
                   {"src/fat/c", 12}, {"dst/fat/c", 10},
                   {"src/fat/inner/d", 11}, {"dst/fat/inner/d", 10},
                   {"src/fatter/e", 11}, {"dst/fatter/e", 10}});
  JobCounts stat = run_reconcile(h.fs, h.log, {.update = true});
  // Four of the five pairs are updated; dst/fat/b is the one left out.
  EXPECT_EQ(counters(stat), "add 0, delete 0, update 4, replace 0, error 0");
  EXPECT_EQ(h.log_text(),
            "update\tdst/a\n"
            "update\tdst/fat/c\n"
            "update\tdst/fat/inner/d\n"
            "update\tdst/fatter/e\n");
}

// A coarse volume cannot tell an edit made within one step from the rounding of the copy's own
// time, so here the sizes decide. Each pair below varies either the time or the size, to show when
// the size counts.
TEST(Reconcile, WithinOneStepOfACoarseVolumeAnEditOfAnotherSizeIsNewer) {
  Harness h;
  h.fs.set_grain("dst", TimeGrain::two_seconds);
  h.fs.add_folder("src");
  h.fs.add_folder("dst");
  // The copies were made at 10, of sources at 10 or 11; since then some
  // sources changed within the same 2-second step.
  h.fs.add_file("src/grown", 11, "longer now");
  // The source's 11 lies inside the step from 10 to 12, so the times alone settle nothing. The
  // sizes, 10 bytes against 5, show an edit, and the pair becomes an update.
  h.fs.add_file("dst/grown", 10, "short");
  h.fs.add_file("src/same-size", 11, "v2");
  // Two bytes on both sides: the content differs but the size does not, so the source does not
  // pass for newer and the pair falls to replace.
  h.fs.add_file("dst/same-size", 10, "v1");
  h.fs.add_file("src/unchanged", 11, "data");
  h.fs.add_file("dst/unchanged", 10, "data");
  // On the step itself the time is kept exactly: equal times are equal.
  h.fs.add_file("src/on-the-step", 10, "longer now");
  // Time 10 is on a step and needs no rounding, so a copy at 10 is of equal age. The sizes differ
  // here as well, yet they do not turn the pair into an update.
  h.fs.add_file("dst/on-the-step", 10, "short");
  // Replace is on so that the pairs not taken as newer still leave a line. With update alone they
  // would be silent, and a pair passed over could not be told from one that was judged.
  JobCounts stat = run_reconcile(h.fs, h.log, {.update = true, .replace = true});
  EXPECT_EQ(counters(stat), "add 0, delete 0, update 1, replace 3, error 0");
  EXPECT_EQ(h.log_text(),
            "update\tdst/grown\n"
            "replace\tdst/on-the-step\n"
            "replace\tdst/same-size\n"
            "replace\tdst/unchanged\n");
}

// Checks that adds, deletes and updates come out interleaved in one path order, rather than
// grouped by action or by tree.
TEST(Reconcile, WalksBothListsInPathOrder) {
  Harness h;
  add_files(h.fs, {
                      {"src/B.txt", 1}, {"src/a/b.txt", 5}, {"src/a.txt", 1}, {"src/both/new", 9},
                      {"src/both/old", 1}, {"src/both/same", 3}, {"src/only/src", 1},
                      {"dst/C.txt", 1}, {"dst/a/c.txt", 1}, {"dst/both/new", 1}, {"dst/both/old", 5},
                      {"dst/both/same", 3}, {"dst/z/deep/er/f", 1},
                  });
  JobCounts stat = run_reconcile(h.fs, h.log, {.add = true, .delete_ = true, .update = true});
  // The order goes by components and then by bytes. B.txt and C.txt precede the lower-case names,
  // and a/b.txt precedes a.txt because the component "a" is shorter than "a.txt"; sorting the
  // whole strings would turn those two round, as '.' is a lower byte than '/'. Nothing is printed
  // for both/old and both/same.
  EXPECT_EQ(h.console.out(),
            "add\tdst/B.txt\n"
            "delete\tdst/C.txt\n"
            "add\tdst/a/b.txt\n"
            "delete\tdst/a/c.txt\n"
            "add\tdst/a.txt\n"
            "update\tdst/both/new\n"
            "add\tdst/only/src\n"
            "delete\tdst/z/deep/er/f\n");
  EXPECT_EQ(counters(stat), "add 4, delete 3, update 1, replace 0, error 0");
  // Each add asks for its folder again, even when it is the target root and was asked for before.
  // The pairs under both have their times read one pair at a time as the walk reaches them, and
  // both/old and both/same show two reads with no copy after them.
  EXPECT_EQ(h.fs.calls(), (std::vector<std::string>{
                              "make_folders dst",
                              "copy_file src/B.txt -> dst/B.txt (new)",
                              "remove_file dst/C.txt (root dst)",
                              "make_folders dst/a",
                              "copy_file src/a/b.txt -> dst/a/b.txt (new)",
                              "remove_file dst/a/c.txt (root dst)",
                              "make_folders dst",
                              "copy_file src/a.txt -> dst/a.txt (new)",
                              "modified_time src/both/new",
                              "modified_time dst/both/new",
                              "copy_file src/both/new -> dst/both/new",
                              "modified_time src/both/old",
                              "modified_time dst/both/old",
                              "modified_time src/both/same",
                              "modified_time dst/both/same",
                              "make_folders dst/only",
                              "copy_file src/only/src -> dst/only/src (new)",
                              "remove_file dst/z/deep/er/f (root dst)",
                          }));
}

// The roots end in a separator, while the expected lines and calls hold just one slash after src
// and dst.
TEST(Reconcile, RootsWithTrailingSeparatorGiveTheSamePaths) {
  Harness h;
  add_files(h.fs, {{"src/sub/a", 1}, {"dst/b", 1}});
  FileList source = sorted_listing(h.fs, "src");
  FileList target = sorted_listing(h.fs, "dst");
  h.fs.clear_record();
  // Built by hand instead of through run_reconcile, which fixes the roots as src and dst. The
  // lists above are relative to their roots, so listing without the separator and reconciling with
  // it fits together.
  SyncContext context{path_from_utf8("src/"), path_from_utf8("dst/"), h.fs, {.add = true, .delete_ = true}, h.log};
  JobCounts stat;
  reconcile(context, source, target, stat);
  EXPECT_EQ(h.console.out(), "delete\tdst/b\nadd\tdst/sub/a\n");
  EXPECT_EQ(h.fs.calls(), (std::vector<std::string>{"remove_file dst/b (root dst)", "make_folders dst/sub",
                                                    "copy_file src/sub/a -> dst/sub/a (new)"}));
}

// A failed action adds to the error count and not to its own, leaves one line in the log, and does
// not stop the entries after it.
TEST(Reconcile, FailedActionsAreReportedCountedAndPassedOver) {
  struct Failure {
    FakeOp op;
    // For copy_file either end of the copy can be named here: most rows give the target's path,
    // while the row with the unreadable time gives src/a.
    const char* path;
    FsError error;
  };
  struct Case {
    const char* name;
    Strategy strategy;
    std::vector<File> files;
    std::vector<Failure> failures;
    // Lines have to stand in the order they are logged, failures and actions mixed. The loop over
    // the rows derives from this one text what standard output and standard error each receive.
    std::string log;  // failure lines carry "error\t" here, and nowhere else
    const char* counters;
    std::vector<std::string> calls;
  };
  // An error wrapped in another, with quotes in its message, so that the log line has to show the
  // nesting and escape the quotes.
  const FsError custom = FsError::custom(ErrorKind::Other, FsError::simple(ErrorKind::InvalidData, "say \"no\""));
  // When the folder cannot be made, the call list ends at make_folders: no copy is tried into a
  // folder that is not there. The text for a failed delete has a space before its colon, while the
  // texts for add, update and replace have none. In the last row the failures on dst/a and dst/c
  // are followed by a successful add of b and delete of d.
  const Case cases[] = {
      {"folder chain cannot be created: no copy", {.add = true}, {{"src/sub/a", 1}},
       {{FakeOp::make_folders, "dst/sub", denied}},
       "error\tcreate dir dst/sub failed: " + denied_text + "\n", "add 0, delete 0, update 0, replace 0, error 1",
       {"make_folders dst/sub"}},
      {"a file stands where the folder is needed", {.add = true}, {{"src/sub/a", 1}, {"dst/sub", 1}}, {},
       "error\tcreate dir dst/sub failed: Kind(NotADirectory)\n", "add 0, delete 0, update 0, replace 0, error 1",
       {"make_folders dst/sub"}},
      {"add copy fails", {.add = true}, {{"src/a", 1}}, {{FakeOp::copy_file, "dst/a", denied}},
       "error\tadd failed on dst/a: " + denied_text + "\n", "add 0, delete 0, update 0, replace 0, error 1",
       {"make_folders dst", "copy_file src/a -> dst/a (new)"}},
      {"delete fails", {.delete_ = true}, {{"src/b", 1}, {"dst/sub/a", 1}}, {{FakeOp::remove_file, "dst/sub/a", custom}},
       "error\tdelete failed on dst/sub/a : "
       R"(Custom { kind: Other, error: Error { kind: InvalidData, message: "say \"no\"" } })"
       "\n",
       "add 0, delete 0, update 0, replace 0, error 1", {"remove_file dst/sub/a (root dst)"}},
      {"update copy fails", {.update = true}, {{"src/a", 2}, {"dst/a", 1}}, {{FakeOp::copy_file, "dst/a", denied}},
       "error\tupdate failed on dst/a: " + denied_text + "\n", "add 0, delete 0, update 0, replace 0, error 1",
       {"modified_time src/a", "modified_time dst/a", "copy_file src/a -> dst/a"}},
      {"replace copy fails", {.replace = true}, {{"src/a", 1}, {"dst/a", 1}}, {{FakeOp::copy_file, "dst/a", denied}},
       "error\treplace failed on dst/a: " + denied_text + "\n", "add 0, delete 0, update 0, replace 0, error 1",
       {"modified_time src/a", "modified_time dst/a", "copy_file src/a -> dst/a"}},
      {"replace after an unreadable time fails", {.update = true, .replace = true}, {{"src/a", 2}, {"dst/a", 1}},
       {{FakeOp::modified_time, "src/a", denied}, {FakeOp::copy_file, "src/a", FsError::bare(ErrorKind::NotFound)}},
       "error\treplace failed on dst/a: Kind(NotFound)\n", "add 0, delete 0, update 0, replace 0, error 1",
       {"modified_time src/a", "modified_time dst/a", "copy_file src/a -> dst/a"}},
      {"the job goes on after a failure", {.add = true, .delete_ = true},
       {{"src/a", 1}, {"src/b", 1}, {"dst/c", 1}, {"dst/d", 1}},
       {{FakeOp::copy_file, "dst/a", denied}, {FakeOp::remove_file, "dst/c", denied}},
       "error\tadd failed on dst/a: " + denied_text + "\nadd\tdst/b\n"
       "error\tdelete failed on dst/c : " + denied_text + "\ndelete\tdst/d\n",
       "add 1, delete 1, update 0, replace 0, error 2",
       {"make_folders dst", "copy_file src/a -> dst/a (new)", "make_folders dst", "copy_file src/b -> dst/b (new)",
        "remove_file dst/c (root dst)", "remove_file dst/d (root dst)"}},
  };
  for (const Case& c : cases) {
    Harness h;
    add_files(h.fs, c.files);
    for (const Failure& f : c.failures) h.fs.fail(f.op, f.path, f.error);
    JobCounts stat = run_reconcile(h.fs, h.log, c.strategy);
    EXPECT_EQ(counters(stat), c.counters) << c.name;
    EXPECT_EQ(h.fs.calls(), c.calls) << c.name;
    // The console splits the log's lines: failures, unprefixed, to standard
    // error; actions to standard output.
    std::string out, err;
    for (std::size_t at = 0; at < c.log.size();) {
      // The end is one past the newline, so each piece keeps its own. Every line in c.log
      // therefore has to end with one: otherwise find returns npos, adding 1 makes it 0, and the
      // loop would begin again from the start.
      std::size_t end = c.log.find('\n', at) + 1;
      std::string line = c.log.substr(at, end - at);
      // The prefix is six characters long, five letters and a tab; finding it at position 0 means
      // the line starts with it.
      if (line.rfind("error\t", 0) == 0) err += line.substr(6);
      else out += line;
      at = end;
    }
    EXPECT_EQ(h.console.out(), out) << c.name;
    EXPECT_EQ(h.console.err(), err) << c.name;
    // The log's own text keeps the prefix and the common order of both kinds of line, which the
    // two console streams can no longer show.
    EXPECT_EQ(h.log_text(), c.log) << c.name;
  }
}

// Two runs are needed to put a file where the target has a folder: the first empties the folder,
// the second finds the name free.
TEST(Reconcile, FileMeetsFolderOfTheSameName) {
  Harness h;
  add_files(h.fs, {{"src/x", 3}, {"dst/x/y", 1}});
  JobCounts first = run_reconcile(h.fs, h.log, {.add = true, .delete_ = true});
  // The path x sorts before x/y, so the add is tried while the folder still holds y and fails with
  // IsADirectory. The delete that follows then succeeds, which gives one error and one delete.
  EXPECT_EQ(counters(first), "add 0, delete 1, update 0, replace 0, error 1");
  EXPECT_FALSE(h.fs.is_folder("dst/x"));  // emptied by the delete

  // run_reconcile lists again, so the second run no longer sees dst/x/y and meets a free name.
  // Reusing the first run's lists would ask for the delete a second time.
  JobCounts second = run_reconcile(h.fs, h.log, {.add = true, .delete_ = true});
  EXPECT_EQ(counters(second), "add 1, delete 0, update 0, replace 0, error 0");
  EXPECT_TRUE(h.fs.is_file("dst/x"));
  EXPECT_EQ(h.log_text(),
            "error\tadd failed on dst/x: Kind(IsADirectory)\n"
            "delete\tdst/x/y\n"
            "add\tdst/x\n");
}

// Runs the same files and strategy once for real and once as a rehearsal, on separate harnesses,
// and takes the real run's output and counters as what the rehearsal has to give.
TEST(Reconcile, DryRunReportsLikeASuccessfulRunAndChangesNothing) {
  // One path for each action: new/a is added, newer is updated at 9 against 5, older is replaced
  // at 1 against 5, and stale/x is deleted.
  const std::vector<File> files = {{"src/new/a", 1}, {"src/newer", 9}, {"src/older", 1}, {"dst/newer", 5},
                                   {"dst/older", 5}, {"dst/stale/x", 1}};
  const Strategy strategy{.add = true, .delete_ = true, .update = true, .replace = true};

  Harness real;
  add_files(real.fs, files);
  JobCounts real_stat = run_reconcile(real.fs, real.log, strategy);
  // Pins the real output to literal text first. Comparing just the two runs would also pass if
  // both printed nothing.
  ASSERT_EQ(real.console.out(),
            "add\tdst/new/a\n"
            "update\tdst/newer\n"
            "replace\tdst/older\n"
            "delete\tdst/stale/x\n");

  Harness dry;
  add_files(dry.fs, files);
  // Every change would fail for real; a rehearsal never tries one.
  dry.fs.fail(FakeOp::make_folders, "dst/new", denied);
  // These failures reach the log only if a change gets through to the fake, so the empty standard
  // error below shows that none did.
  dry.fs.fail(FakeOp::copy_file, "dst/newer", denied);
  dry.fs.fail(FakeOp::copy_file, "dst/older", denied);
  dry.fs.fail(FakeOp::remove_file, "dst/stale/x", denied);
  std::string tree_before = dry.fs.tree();
  // Wraps the dry harness's own fake, so the times read in the rehearsal are those of the same
  // files the listing saw.
  DryRunFileOps rehearsal(dry.fs);
  Strategy dry_strategy = strategy;
  dry_strategy.dry_run = true;
  JobCounts dry_stat = run_reconcile(dry.fs, dry.log, dry_strategy, &rehearsal);

  EXPECT_EQ(dry.console.out(), real.console.out());
  EXPECT_EQ(dry.console.err(), "");
  EXPECT_EQ(counters(dry_stat), counters(real_stat));
  EXPECT_EQ(dry_stat.error, 0u);
  EXPECT_TRUE(dry.fs.changes().empty());
  EXPECT_EQ(dry.fs.tree(), tree_before);
  // Just the reads that decide between update and replace arrive at the fake. The added and the
  // deleted path leave no recorded call.
  EXPECT_EQ(dry.fs.calls(), (std::vector<std::string>{"modified_time src/newer", "modified_time dst/newer",
                                                      "modified_time src/older", "modified_time dst/older"}));
}

// A file missing from the list may only look missing because its folder could not be read.
// Deleting its copy on that ground would lose data, so deletes below the gap are held back, while
// those elsewhere go on.
TEST(Reconcile, AnUnreadableSourceFolderWithholdsOnlyItsOwnDeletions) {
  struct Case {
    const char* name;
    Strategy strategy;
    bool rehearse;
    std::vector<const char*> unreadable;  // folders the scans cannot read
    std::string log;
    const char* counters;
  };
  // One line and one error stand for the folder, although two target files below it, x and
  // deeper/gone, are held back. It appears where the walk meets the first of them, between
  // dst/both and dst/other/y.
  const std::string skipped = "error\tdelete skipped, source not fully read: src/locked: " + denied_text + "\n";
  const Strategy all{.add = true, .delete_ = true, .update = true, .replace = true};
  // src/quiet has nothing opposite it in the target, so its gap holds nothing back and stays
  // silent; likewise a gap is silent when delete is off. A gap in the target needs no such care:
  // dst/other/y is simply not listed, hence not deleted. In that row src/locked is readable, so
  // deeper/z is added and x, of equal time, is replaced.
  const Case cases[] = {
      {"delete on", all, false, {"src/locked"},
       "add\tdst/a\nupdate\tdst/both\n" + skipped + "delete\tdst/other/y\ndelete\tdst/stale\n",
       "add 1, delete 2, update 1, replace 0, error 1"},
      {"delete on, dry run", all, true, {"src/locked"},
       "add\tdst/a\nupdate\tdst/both\n" + skipped + "delete\tdst/other/y\ndelete\tdst/stale\n",
       "add 1, delete 2, update 1, replace 0, error 1"},
      {"delete off", {.add = true, .update = true, .replace = true}, false, {"src/locked"},
       "add\tdst/a\nupdate\tdst/both\n", "add 1, delete 0, update 1, replace 0, error 0"},
      {"a second unreadable folder that holds nothing back says nothing", all, false, {"src/locked", "src/quiet"},
       "add\tdst/a\nupdate\tdst/both\n" + skipped + "delete\tdst/other/y\ndelete\tdst/stale\n",
       "add 1, delete 2, update 1, replace 0, error 1"},
      {"gap in the target only", all, false, {"dst/other"},
       "add\tdst/a\nupdate\tdst/both\ndelete\tdst/locked/deeper/gone\nadd\tdst/locked/deeper/z\n"
       "replace\tdst/locked/x\ndelete\tdst/stale\n",
       "add 2, delete 2, update 1, replace 1, error 0"},
  };
  for (const Case& c : cases) {
    Harness h;
    add_files(h.fs, {{"src/a", 1}, {"src/both", 9}, {"src/locked/x", 1}, {"src/locked/deeper/z", 1},
                     {"dst/both", 1}, {"dst/locked/x", 1}, {"dst/locked/deeper/gone", 1}, {"dst/stale", 1},
                     {"dst/other/y", 1}});
    h.fs.add_folder("src/quiet");
    // Marked before run_reconcile lists the trees, so that the gap ends up in the source or target
    // list.
    for (const char* folder : c.unreadable) h.fs.make_unreadable(folder, denied);
    DryRunFileOps rehearsal(h.fs);
    Strategy strategy = c.strategy;
    strategy.dry_run = c.rehearse;
    JobCounts stat = run_reconcile(h.fs, h.log, strategy, c.rehearse ? &rehearsal : nullptr);
    EXPECT_EQ(counters(stat), c.counters) << c.name;
    EXPECT_EQ(h.log_text(), c.log) << c.name;
    // Looks at the first unreadable folder only, so a row that is to have its held files checked
    // has to name src/locked first.
    if (c.strategy.delete_ && std::string(c.unreadable.front()) == "src/locked") {
      EXPECT_TRUE(h.fs.is_file("dst/locked/x")) << c.name;
      EXPECT_TRUE(h.fs.is_file("dst/locked/deeper/gone")) << c.name;
    }
  }
}

// A source read whole that holds no file the rules keep (an emptied folder,
// a disk not mounted on its mount point) deletes nothing of a target that
// holds some: one error line says so. A source with one file, or one that
// could not be read (held back by its own line), is no such case.
TEST(Reconcile, AnEmptySourceDeletesNothing) {
  // The rows part an empty source from its neighbours: an empty target, delete turned off, a
  // source with a single file, and a source that could not be read at all.
  struct Case {
    const char* name;
    Strategy strategy;
    bool rehearse;
    std::vector<File> files;
    // Null when the listing goes through. Otherwise list_files fails on it, which for "src" makes
    // the root itself the gap and so covers the whole target.
    const char* unreadable;  // a folder the scans cannot read, or none
    std::string log;
    const char* counters;
  };
  const Strategy all{.add = true, .delete_ = true, .update = true, .replace = true};
  // The message counts the target's files, two here, and the row with one file spells out the
  // singular form, "1 file is kept". However many files are kept, the error count is 1.
  const std::string held = "error\tdelete skipped, the source holds no file: src: Error { kind: NotFound, message: "
                           "\"the rules keep no file there; the target's 2 files are kept\" }\n";
  // A single source file is enough to bring deletes back: with src/keep present, dst/a is deleted,
  // and dst/keep, at equal time, is replaced. An unreadable source gets the line about a source
  // not fully read, and not the one about an empty source on top of it.
  const Case cases[] = {
      {"emptied source", all, false, {{"dst/a", 1}, {"dst/sub/b", 1}}, nullptr, held,
       "add 0, delete 0, update 0, replace 0, error 1"},
      {"its dry run", all, true, {{"dst/a", 1}, {"dst/sub/b", 1}}, nullptr, held,
       "add 0, delete 0, update 0, replace 0, error 1"},
      {"one file of the target",
       all,
       false,
       {{"dst/a", 1}},
       nullptr,
       "error\tdelete skipped, the source holds no file: src: Error { kind: NotFound, message: \"the rules keep no "
       "file there; the target's 1 file is kept\" }\n",
       "add 0, delete 0, update 0, replace 0, error 1"},
      {"an empty target too", all, false, {}, nullptr, "", "add 0, delete 0, update 0, replace 0, error 0"},
      {"delete off", {.add = true, .update = true}, false, {{"dst/a", 1}}, nullptr, "",
       "add 0, delete 0, update 0, replace 0, error 0"},
      {"a source with one file", all, false, {{"src/keep", 1}, {"dst/a", 1}, {"dst/keep", 1}}, nullptr,
       "delete\tdst/a\nreplace\tdst/keep\n", "add 0, delete 1, update 0, replace 1, error 0"},
      {"a source not read", all, false, {{"dst/a", 1}}, "src",
       "error\tdelete skipped, source not fully read: src: " + denied_text + "\n",
       "add 0, delete 0, update 0, replace 0, error 1"},
  };
  for (const Case& c : cases) {
    Harness h;
    add_files(h.fs, c.files);
    if (c.unreadable) h.fs.fail(FakeOp::list_files, c.unreadable, denied);
    DryRunFileOps rehearsal(h.fs);
    Strategy strategy = c.strategy;
    strategy.dry_run = c.rehearse;
    const std::string before = h.fs.tree();
    JobCounts stat = run_reconcile(h.fs, h.log, strategy, c.rehearse ? &rehearsal : nullptr);
    EXPECT_EQ(counters(stat), c.counters) << c.name;
    EXPECT_EQ(h.log_text(), c.log) << c.name;
    // The row with three files is the one where the target is meant to change, and the size serves
    // to pick it out. A new row with three files would skip this check without a word.
    if (c.files.size() != 3) {
      EXPECT_EQ(h.fs.tree(), before) << c.name;
    }
  }
}

// On a target that takes two spellings for one name (letter case here, as
// on FAT and exFAT), a source path and a target path spelled alike in its
// folding, in one folder, are one path: never copied over by an add, never
// deleted; with add on, the target's file and folders take the source's
// spelling by a rename in place, reported as an add of each file whose
// spelling changed. Two source paths spelled alike there are twins: the
// first in the order, or the one whose copy the target holds under its own
// spelling, takes the name, and each other is refused.
TEST(Reconcile, SpellingsAlikeInTheTargetsFoldingAreOneName) {
  // The expected log and counters hold for the real run and for the rehearsal alike; the tree
  // applies to the real run.
  struct Case {
    const char* name;
    std::vector<File> files;
    Strategy strategy;
    std::string log;
    const char* counters;
    std::string tree;  // of dst after the run
  };
  // Add is what allows a rename for spelling alone. Delete alone and update alone leave an equal
  // file's spelling as it is, which the rows with renamed and renamed_back show.
  const Strategy add{.add = true}, del{.delete_ = true}, add_delete{.add = true, .delete_ = true},
      update{.update = true}, add_replace{.add = true, .replace = true},
      everything{.add = true, .delete_ = true, .update = true, .replace = true};
  const std::vector<File> renamed = {{"src/Report.txt", 5}, {"dst/report.txt", 5}};      // source sorts first
  const std::vector<File> renamed_back = {{"src/report.txt", 5}, {"dst/Report.txt", 5}};  // target sorts first
  const std::vector<File> newer = {{"src/Report.txt", 9}, {"dst/report.txt", 5}};
  // Both files of the target sit in docs. The folder's rename changes the path of a.txt, which is
  // reported as an add although nothing is copied; old.txt has no partner in the source and is
  // deleted.
  const std::vector<File> folder = {{"src/Docs/a.txt", 5}, {"src/Docs/new.txt", 5}, {"dst/docs/a.txt", 5},
                                    {"dst/docs/old.txt", 5}};
  // Files of equal time elsewhere in the tree are other files.
  const std::vector<File> elsewhere = {{"src/a/NOTES", 5}, {"src/b/Readme", 5}, {"dst/a/NOTES", 5},
                                       {"dst/b/README", 5}};
  // Name and time agree, but the folders new and old do not fold to the same name. The pair is
  // thus two paths, not a rename: m.txt is copied anew and the old one deleted.
  const std::vector<File> moved = {{"src/Docs/new/m.txt", 5}, {"src/keep", 1}, {"dst/docs/old/m.txt", 5},
                                   {"dst/keep", 1}};
  // Upper case sorts first, so B.txt is the twin that takes the name even though b.txt is newer,
  // at 9 against 5.
  const std::vector<File> twins = {{"src/B.txt", 5}, {"src/b.txt", 9}, {"dst/keep", 1}};
  // In the trees, "from" tells a rename from a copy: "from dst/report.txt" is the old file under a
  // new name, "from src/Report.txt" a fresh copy. One file may count twice, as add for the rename
  // and as update for the newer content. A delete is logged under the spelling that was listed,
  // dst/docs/old.txt, even after the folder has become Docs. With twin folders, docs/y is logged
  // as the source spells it and lands in the Docs already there.
  const Case cases[] = {
      {"add renames the file in place", renamed, add, "add\tdst/Report.txt\n",
       "add 1, delete 0, update 0, replace 0, error 0", "d dst\nf dst/Report.txt @5 from dst/report.txt\n"},
      {"delete alone deletes nothing and renames nothing", renamed, del, "",
       "add 0, delete 0, update 0, replace 0, error 0", "d dst\nf dst/report.txt @5 from dst/report.txt\n"},
      {"add and delete rename, and delete nothing", renamed, add_delete, "add\tdst/Report.txt\n",
       "add 1, delete 0, update 0, replace 0, error 0", "d dst\nf dst/Report.txt @5 from dst/report.txt\n"},
      {"the other order, delete alone", renamed_back, del, "", "add 0, delete 0, update 0, replace 0, error 0",
       "d dst\nf dst/Report.txt @5 from dst/Report.txt\n"},
      {"the other order, add and delete", renamed_back, add_delete, "add\tdst/report.txt\n",
       "add 1, delete 0, update 0, replace 0, error 0", "d dst\nf dst/report.txt @5 from dst/Report.txt\n"},
      {"same time, update alone changes nothing", renamed, update, "", "add 0, delete 0, update 0, replace 0, error 0",
       "d dst\nf dst/report.txt @5 from dst/report.txt\n"},
      {"a newer source updates the file, which takes the source's spelling", newer, update,
       "update\tdst/Report.txt\n", "add 0, delete 0, update 1, replace 0, error 0",
       "d dst\nf dst/Report.txt @9 from src/Report.txt\n"},
      {"renamed and newer: renamed, then updated", newer, everything, "add\tdst/Report.txt\nupdate\tdst/Report.txt\n",
       "add 1, delete 0, update 1, replace 0, error 0", "d dst\nf dst/Report.txt @9 from src/Report.txt\n"},
      {"a folder renamed takes its files along; what the source lacks goes", folder, add_delete,
       "add\tdst/Docs/a.txt\nadd\tdst/Docs/new.txt\ndelete\tdst/docs/old.txt\n",
       "add 2, delete 1, update 0, replace 0, error 0",
       "d dst\nd dst/Docs\nf dst/Docs/a.txt @5 from dst/docs/a.txt\nf dst/Docs/new.txt @5 from src/Docs/new.txt\n"},
      {"a file of equal time in another folder is another file", elsewhere, add_delete, "add\tdst/b/Readme\n",
       "add 1, delete 0, update 0, replace 0, error 0",
       "d dst\nd dst/a\nf dst/a/NOTES @5 from dst/a/NOTES\nd dst/b\nf dst/b/Readme @5 from dst/b/README\n"},
      {"a file moved within a renamed folder is added, the old copy deleted", moved, add_delete,
       "add\tdst/Docs/new/m.txt\ndelete\tdst/docs/old/m.txt\n", "add 1, delete 1, update 0, replace 0, error 0",
       "d dst\nd dst/Docs\nd dst/Docs/new\nf dst/Docs/new/m.txt @5 from src/Docs/new/m.txt\nf dst/keep @1 from dst/keep\n"},
      {"a file and its folder renamed at once, next to a file of equal time",
       {{"src/Docs/Report.txt", 5}, {"src/x/report.txt", 5}, {"dst/docs/report.txt", 5}, {"dst/x/report.txt", 5}},
       add_delete, "add\tdst/Docs/Report.txt\n", "add 1, delete 0, update 0, replace 0, error 0",
       "d dst\nd dst/Docs\nf dst/Docs/Report.txt @5 from dst/docs/report.txt\nd dst/x\n"
       "f dst/x/report.txt @5 from dst/x/report.txt\n"},
      {"the target's own copy of a twin keeps the name", {{"src/README", 5}, {"src/readme", 9}, {"dst/README", 5}},
       everything,
       "replace\tdst/README\nerror\tadd failed on dst/readme: Error { kind: AlreadyExists, message: \"the target's "
       "file system takes this name for another file\" }\n",
       "add 0, delete 0, update 0, replace 1, error 1", "d dst\nf dst/README @5 from src/README\n"},
      {"twins new to the target: the first takes the name", twins, add,
       "add\tdst/B.txt\nerror\tadd failed on dst/b.txt: Error { kind: AlreadyExists, message: \"the target's file "
       "system takes this name for another file\" }\n",
       "add 1, delete 0, update 0, replace 0, error 1", "d dst\nf dst/B.txt @5 from src/B.txt\nf dst/keep @1 from dst/keep\n"},
      {"twins with replace: never a replace over the twin", twins, add_replace,
       "add\tdst/B.txt\nerror\tadd failed on dst/b.txt: Error { kind: AlreadyExists, message: \"the target's file "
       "system takes this name for another file\" }\n",
       "add 1, delete 0, update 0, replace 0, error 1", "d dst\nf dst/B.txt @5 from src/B.txt\nf dst/keep @1 from dst/keep\n"},
      {"twins meeting a third spelling: the first takes it", {{"src/B.txt", 5}, {"src/b.txt", 9}, {"dst/B.TXT", 5}},
       add_delete,
       "add\tdst/B.txt\nerror\tadd failed on dst/b.txt: Error { kind: AlreadyExists, message: \"the target's file "
       "system takes this name for another file\" }\n",
       "add 1, delete 0, update 0, replace 0, error 1", "d dst\nf dst/B.txt @5 from dst/B.TXT\n"},
      {"twin folders: the folder keeps the first spelling", {{"src/Docs/x", 5}, {"src/docs/y", 5}, {"dst/docs/x", 5}},
       add_delete, "add\tdst/Docs/x\nadd\tdst/docs/y\n", "add 2, delete 0, update 0, replace 0, error 0",
       "d dst\nd dst/Docs\nf dst/Docs/x @5 from dst/docs/x\nf dst/Docs/y @5 from src/docs/y\n"},
  };
  for (const Case& c : cases) {
    for (bool rehearse : {false, true}) {
      Harness h;
      add_files(h.fs, c.files);
      // Only dst folds case, so the source can still hold both twins, B.txt and b.txt, as separate
      // files.
      h.fs.make_case_blind("dst");
      const std::string tree_before = h.fs.tree();
      DryRunFileOps rehearsal(h.fs);
      Strategy strategy = c.strategy;
      strategy.dry_run = rehearse;
      // The rehearsal has to predict renames and refused twins without the tree changing under it,
      // since its log and counters are compared with the same text as the real run's.
      JobCounts stat = run_reconcile(h.fs, h.log, strategy, rehearse ? &rehearsal : nullptr);
      const std::string label = std::string(c.name) + (rehearse ? ", dry run" : "");
      EXPECT_EQ(h.log_text(), c.log) << label;
      EXPECT_EQ(counters(stat), c.counters) << label;
      std::string tree;
      // Keeps the target's part of the tree, line by line, so the rows need not repeat the source.
      // Each line ends in a newline, and the loop stops when no further one is found.
      for (std::size_t at = 0, end; (end = h.fs.tree().find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = h.fs.tree().substr(at, end + 1 - at);
        // The comparison starts at position 1 to pass over the leading letter, d or f. The root's
        // own line has no slash after dst and needs a test of its own.
        if (line.compare(1, 5, " dst/") == 0 || line == "d dst\n") tree += line;
      }
      // A rehearsal is held to the full tree, source included; a real run to the target's lines
      // alone.
      if (rehearse)
        EXPECT_EQ(h.fs.tree(), tree_before) << label;
      else
        EXPECT_EQ(tree, c.tree) << label;
    }
  }
}

// Run after run, the same twin holds the name, and the second run says the
// same as the first about the other.
TEST(Reconcile, TwinsAreStableRunAfterRun) {
  // The danger here is two twins overwriting each other in turn, run after run. With all four
  // actions on, the strategy leaves each of them room to do so.
  Harness h;
  add_files(h.fs, {{"src/B.txt", 5}, {"src/b.txt", 9}, {"dst/keep", 1}});
  h.fs.make_case_blind("dst");
  const Strategy strategy{.add = true, .delete_ = true, .update = true, .replace = true};
  JobCounts first = run_reconcile(h.fs, h.log, strategy);
  JobCounts second = run_reconcile(h.fs, h.log, strategy);
  EXPECT_EQ(counters(first), "add 1, delete 1, update 0, replace 0, error 1");
  // B.txt now meets its own copy at time 5 against 5 and is replaced. The refused b.txt is newer,
  // at 9, but is refused again instead of being taken as an update of that copy, and dst/keep went
  // in the first run.
  EXPECT_EQ(counters(second), "add 0, delete 0, update 0, replace 1, error 1");
  EXPECT_EQ(h.log_text(),
            "add\tdst/B.txt\nerror\tadd failed on dst/b.txt: Error { kind: AlreadyExists, message: \"the target's "
            "file system takes this name for another file\" }\ndelete\tdst/keep\n"
            "replace\tdst/B.txt\nerror\tadd failed on dst/b.txt: Error { kind: AlreadyExists, message: \"the "
            "target's file system takes this name for another file\" }\n");
  EXPECT_TRUE(h.fs.is_file("dst/B.txt"));
  // The content shows which twin won: the file has to come from src/B.txt, not merely bear its
  // name.
  EXPECT_NE(h.fs.tree().find("f dst/B.txt @5 from src/B.txt"), std::string::npos) << h.fs.tree();
}

// A rename the target refuses is reported once, and the file is compared
// under the spelling it has.
TEST(Reconcile, ARefusedRenameIsAFailureOfItsOwn) {
  struct Case { const char* name; const char* refused; std::string log; const char* counters; };
  // A refused folder rename is worded as a failure to create the folder, under the spelling the
  // source asked for.
  const std::string folder_refused = "error\tcreate dir dst/Docs failed: " + denied_text + "\n";
  // With the folder refused, neither file is reported as renamed, but b, at 9 against 5, is still
  // updated. With just the file refused, the folder has already been renamed, so the path that
  // fails is dst/Docs/a; b then counts as an add for its new folder spelling and as an update for
  // its content.
  const Case cases[] = {
      {"the folder", "dst/docs", folder_refused + "update\tdst/Docs/b\n", "add 0, delete 0, update 1, replace 0, error 1"},
      {"the file", "dst/Docs/a",
       "error\tadd failed on dst/Docs/A: " + denied_text + "\nadd\tdst/Docs/b\nupdate\tdst/Docs/b\n",
       "add 1, delete 0, update 1, replace 0, error 1"},
  };
  for (const Case& c : cases) {
    Harness h;
    // A differs from its partner in its own name and in its folder's, b in the folder's alone. A
    // is of equal time, so after its refusal there is nothing more to do for it.
    add_files(h.fs, {{"src/Docs/A", 5}, {"src/Docs/b", 9}, {"dst/docs/a", 5}, {"dst/docs/b", 5}});
    h.fs.make_case_blind("dst");
    h.fs.fail(FakeOp::rename_entry, c.refused, denied);
    JobCounts stat = run_reconcile(h.fs, h.log, {.add = true, .delete_ = true, .update = true});
    EXPECT_EQ(h.log_text(), c.log) << c.name;
    EXPECT_EQ(counters(stat), c.counters) << c.name;
  }
}

// On a target that tells the spellings apart, nothing of the above applies,
// and finding that out costs one look per path only the source has.
TEST(Reconcile, SpellingsApartStayApart) {
  // The fake is left telling letter case apart, so B.txt and b.txt are two files: one is added and
  // the other deleted.
  Harness h;
  add_files(h.fs, {{"src/B.txt", 5}, {"src/new.txt", 5}, {"dst/b.txt", 5}, {"dst/keep", 5}, {"src/keep", 5}});
  JobCounts stat = run_reconcile(h.fs, h.log, {.add = true, .delete_ = true});
  EXPECT_EQ(h.log_text(), "add\tdst/B.txt\ndelete\tdst/b.txt\nadd\tdst/new.txt\n");
  EXPECT_EQ(counters(stat), "add 2, delete 1, update 0, replace 0, error 0");
  // One look each for B.txt and new.txt, the two paths that only the source has. The path keep,
  // which both trees hold, costs none, so the price does not grow with the files already in place.
  EXPECT_EQ(h.fs.stamp_calls(), 2u);
}

// An add finds a file the scan did not list (made since, or in a folder the
// scan could not read): it is a path both trees hold.
TEST(Reconcile, AnAddNeverReplacesAFileItFinds) {
  struct Case { const char* name; Strategy strategy; std::int64_t source_time; std::string log; const char* content; };
  // The file found has time 5. Under add alone it stays, even with the source at 9. With update
  // on, the usual comparison decides: 1 against 5 leaves it, 9 against 5 updates it, and the log
  // says update rather than add.
  const Case cases[] = {
      {"add alone leaves it", {.add = true}, 9, "", "the target's own"},
      {"add and update, the source older", {.add = true, .update = true}, 1, "", "the target's own"},
      {"add and update, the source newer", {.add = true, .update = true}, 9, "update\tdst/hidden/a\n",
       "from src/hidden/a"},
  };
  for (const Case& c : cases) {
    for (bool rehearse : {false, true}) {
      Harness h;
      add_files(h.fs, {{"src/hidden/a", c.source_time}});
      h.fs.add_file("dst/hidden/a", 5, "the target's own");
      // Hides the file from the listing but not from the file system, so the walk takes hidden/a
      // for a path only the source has and comes to it as an add.
      h.fs.make_unreadable("dst/hidden", denied);
      DryRunFileOps rehearsal(h.fs);
      Strategy strategy = c.strategy;
      strategy.dry_run = rehearse;
      run_reconcile(h.fs, h.log, strategy, rehearse ? &rehearsal : nullptr);
      const std::string label = std::string(c.name) + (rehearse ? ", dry run" : "");
      // The rehearsal has to come upon the unlisted file too; otherwise it would announce an add
      // that the real run does not make.
      EXPECT_EQ(h.log_text(), c.log) << label;
      h.fs.heal();
      std::string tree = h.fs.tree();
      // After a rehearsal the file must still have its time 5 and its old content. After a real
      // run this line asks only that the file is there, because an update changes both.
      EXPECT_NE(tree.find(std::string("f dst/hidden/a @") + (rehearse ? "5 the target's own" : "")), std::string::npos)
          << label << ": " << tree;
      if (!rehearse) {
        EXPECT_NE(tree.find(c.content), std::string::npos) << label << ": " << tree;
      }
    }
  }
}

// A clock that hands out the given readings (the last one again once they
// run out) and notes how much standard output was written at each reading.
}  // namespace
}  // namespace kelvane
