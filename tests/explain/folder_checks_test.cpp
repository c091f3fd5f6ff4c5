/*
 * Checks what the explainer finds out by looking at a job's folders, using an in-memory disk in
 * place of a real one. A text is explained first, then check_folders adds findings, and on request
 * per-path outcomes and a rehearsal, to the same Explanation. The table test builds a fresh disk
 * for each row from a common sound machine plus the row's own change, so rows cannot affect each
 * other. Tests that go through folder_findings, and the one on outcomes, also require that the
 * disk recorded no change, as the checks may only read.
 */
#include "explain/folder_checks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "explain/explain_report.h"
#include "support/fake_file_ops.h"

namespace kelvane {
namespace {

// Fixes the values of date placeholders, so that a target such as "/disk/backup/%Y-%m-%d/%H" names
// the same folders on each run.
constexpr LocalDateTime october{2026, 10, 29, 18, 36, 23};

using testing::FakeFileOps;

// A machine with a source of one file and a disk for the backups that has
// something on it; each row changes what it needs.
void sound_machine(FakeFileOps& disk) {
  // The root gives the search for a target's nearest existing folder a place to end. One row
  // removes it to reach the message for a target with no existing folder at all.
  disk.add_folder("/");
  disk.add_file("/data/src/a.txt", 1);
  // The file makes /disk count as a disk that is there. /disk/backup does not exist yet, which is
  // fine for a first backup: only one folder would have to be created.
  disk.add_file("/disk/mark.txt", 1);
  // An empty folder with nothing mounted on it, which is how a mount point looks while its disk is
  // unplugged.
  disk.add_folder("/mnt/usb");
  // This file and the next keep /mnt and /media from being empty, so /mnt/usb is the only empty
  // folder of the base machine.
  disk.add_file("/mnt/other.txt", 1);
  disk.add_file("/media/other.txt", 1);
}

// Explains the text, checks its folders on a prepared disk and returns the findings under the
// label "f". The setup runs after sound_machine, so it can add to the machine, break it or take
// parts away.
std::string folder_findings(const char* text, const std::function<void(FakeFileOps&)>& setup) {
  FakeFileOps disk;
  sound_machine(disk);
  setup(disk);
  Explanation explanation = explain_text(text, october, {});
  // Clears what the preparation left in the record, so the changes looked at below can only come
  // from check_folders.
  disk.clear_record();
  // Outcomes are not asked for, as only the findings are compared here.
  check_folders(explanation, disk, RunFiles{}, /*outcome=*/false);
  EXPECT_TRUE(disk.changes().empty()) << text;
  return format_findings(explanation, "f");
}

// For rows whose text alone makes the case and which take the sound machine as it is.
const auto nothing_more = [](FakeFileOps&) {};

// The rows fall into three groups: whether the source can be read, whether "+delete" would empty
// the target because the source looks wrong, and whether the target's disk seems to be missing.
// Rows with an empty expectation mark the near misses that must not raise an alarm.
TEST(FolderChecks, ErrorsAndWarnings) {
  struct Case {
    const char* name;
    const char* text;
    // A std::function, because the rows mix lambdas that capture with ones that do not, and each
    // lambda has a type of its own.
    std::function<void(FakeFileOps&)> setup;
    const char* findings;
  };
  // Some setups capture this by reference, so it has to be declared before the table and outlive
  // the loop that calls them.
  const FsError denied = FsError::bare(ErrorKind::PermissionDenied);
  // For the target, the number of missing folders decides: "/disk/backup" lacks one and passes,
  // while "/media/usb/backup" lacks two and is reported. Only the part before the first
  // placeholder counts, so "/disk/backup/%Y-%m-%d/%H" passes as "/disk/backup" does, but
  // "/disk/backup/work/%Y-%m-%d" lacks two fixed folders and is reported. In the last row the
  // second job's source does not exist either, yet no finding says so: the run stops at that job's
  // invalid rule, so its folders are not looked at.
  const Case cases[] = {
      {"a sound job", "/data/src | /disk/backup | **/* | +add | +delete", nothing_more, ""},
      {"a missing source", "/data/none | /disk/backup | **/* | +add", nothing_more,
       "f:1: error: the source \"/data/none\" does not exist, so kelvane copies nothing from it: Kind(NotFound)\n"},
      {"a source that is a file", "/data/src/a.txt | /disk/backup | **/* | +add", nothing_more,
       "f:1: error: the source \"/data/src/a.txt\" cannot be read, so kelvane copies nothing from it: "
       "Kind(NotADirectory)\n"},
      {"an unreadable source", "/data/src | /disk/backup | **/* | +add",
       [&](FakeFileOps& disk) { disk.fail(testing::FakeOp::list_files, "/data/src", denied); },
       "f:1: error: the source \"/data/src\" cannot be read, so kelvane copies nothing from it: "
       "Kind(PermissionDenied)\n"},
      {"a folder below the source that cannot be read", "/data/src | /disk/backup | **/* | +add | +delete",
       [&](FakeFileOps& disk) {
         // The file puts the folder on the disk before it is made unreadable. The source as a
         // whole stays readable, so this is a warning and not an error. As the job has "+delete",
         // the message adds that nothing below the folder is deleted; the next row, without it,
         // leaves that out.
         disk.add_file("/data/src/private/key.txt", 1);
         disk.make_unreadable("/data/src/private", denied);
       },
       "f:1: warning: a folder below the source cannot be read, so kelvane copies none of its files and deletes "
       "nothing below it: \"/data/src/private\" (Kind(PermissionDenied))\n"},
      {"more folders than are named", "/data/src | /disk/backup | **/* | +add",
       [&](FakeFileOps& disk) {
         // Five folders show the limit on names: the message gives three of them and "and 2 more".
         // They are listed in reverse, p5 first, so the expected text depends on the order in
         // which the folders are visited.
         for (const char* folder : {"/data/src/p1", "/data/src/p2", "/data/src/p3", "/data/src/p4", "/data/src/p5"}) {
           disk.add_file(std::string(folder) + "/x.txt", 1);
           disk.make_unreadable(folder, denied);
         }
       },
       "f:1: warning: 5 folders below the source cannot be read, so kelvane copies none of their files: "
       "\"/data/src/p5\" (Kind(PermissionDenied)), \"/data/src/p4\" (Kind(PermissionDenied)), \"/data/src/p3\" "
       "(Kind(PermissionDenied)), and 2 more\n"},
      {"+delete from an empty source", "/data/empty | /disk/backup | **/* | +add | +delete",
       [](FakeFileOps& disk) {
         disk.add_folder("/data/empty");
         // Two files, one of them in a subfolder, to show that the count of 2 in the message
         // covers the whole tree.
         disk.add_file("/disk/backup/a.txt", 1);
         disk.add_file("/disk/backup/b/c.txt", 1);
       },
       "f:1: error: the source holds no file the rules keep, while the target holds 2: kelvane deletes none of "
       "them and reports an error (is the source's disk mounted? do the rules still match?)\n"},
      {"+delete when the rules keep none of the source's files", "/data/src | /disk/backup | **/*.jpg | +delete",
       [](FakeFileOps& disk) { disk.add_file("/disk/backup/b.jpg", 1); },
       "f:1: error: the source holds no file the rules keep, while the target holds 1: kelvane deletes none of "
       "them and reports an error (is the source's disk mounted? do the rules still match?)\n"},
      // Two placeholder files of a home folder not unlocked against its 823
      // copies: most of the target would go.
      {"+delete from a source with a tenth or less of the target's files",
       "/data/src | /disk/backup | **/* | +add | +delete",
       [](FakeFileOps& disk) {
         // With a.txt from the sound machine the source holds 2 files.
         disk.add_file("/data/src/Access-Your-Private-Data.desktop", 1);  // and a.txt
         // A tenth of 823 is 82.3, far above 2, so the job is reported. The message says "at least
         // 821" because even if both source files have a copy in the target, 823 - 2 files are
         // left to delete.
         for (int i = 0; i < 823; ++i) disk.add_file("/disk/backup/f" + std::to_string(i), 1);
       },
       "f:1: error: the source holds 2 files the rules keep, while the target holds 823: this run would delete most "
       "of the target (at least 821 files); a source with a tenth or less of its backup's files is most often not "
       "the real one (a disk not mounted, a home folder not unlocked)\n"},
      {"the same share, just", "/data/src | /disk/backup | **/* | +add | +delete",
       [](FakeFileOps& disk) {
         disk.add_file("/data/src/s", 1);  // and a.txt
         // The limit itself: 2 is exactly a tenth of 20 and is still reported, with 20 - 2 = 18
         // files at stake.
         for (int i = 0; i < 20; ++i) disk.add_file("/disk/backup/f" + std::to_string(i), 1);
       },
       "f:1: error: the source holds 2 files the rules keep, while the target holds 20: this run would delete most of "
       "the target (at least 18 files); a source with a tenth or less of its backup's files is most often not the "
       "real one (a disk not mounted, a home folder not unlocked)\n"},
      // A day's deletions: a large folder gone, half the files, or a small
      // target where a tenth is a file or two.
      {"more than a tenth of the target's files", "/data/src | /disk/backup | **/* | +add | +delete",
       [](FakeFileOps& disk) {
         // With a.txt this makes 84 files against 823. That is just over the tenth of 82.3, so
         // nothing is reported.
         for (int i = 0; i < 83; ++i) disk.add_file("/data/src/s" + std::to_string(i), 1);
         for (int i = 0; i < 823; ++i) disk.add_file("/disk/backup/f" + std::to_string(i), 1);
       },
       ""},
      {"a small target", "/data/src | /disk/backup | **/* | +add | +delete",
       [](FakeFileOps& disk) {
         disk.add_file("/data/src/s", 1);
         // One file fewer than in the row with 20: a tenth of 19 is 1.9, and the 2 source files
         // are more than that.
         for (int i = 0; i < 19; ++i) disk.add_file("/disk/backup/f" + std::to_string(i), 1);
       },
       ""},
      {"+delete from an empty source into an empty target", "/data/empty | /disk/backup | **/* | +add | +delete",
       [](FakeFileOps& disk) { disk.add_folder("/data/empty"); }, ""},
      {"an empty source without +delete", "/data/empty | /disk/backup | **/* | +add",
       [](FakeFileOps& disk) {
         // Without "+delete" an empty source cannot cost the target a file, so the same folders
         // that are an error above draw no finding here.
         disk.add_folder("/data/empty");
         disk.add_file("/disk/backup/a.txt", 1);
       },
       ""},
      {"an empty source in a dry-run job", "/data/empty | /disk/backup | **/* | +delete | dry-run",
       [](FakeFileOps& disk) {
         // The same folders again, with "+delete" on but dry-run as well: nothing would be
         // removed, so nothing is reported.
         disk.add_folder("/data/empty");
         disk.add_file("/disk/backup/a.txt", 1);
       },
       ""},
      {"a target more than a folder deep in nothing", "/data/src | /media/usb/backup | **/* | +add", nothing_more,
       "f:1: error: the target's disk looks absent: the nearest folder of \"/media/usb/backup\" that exists is "
       "\"/media\", so kelvane would create \"usb/backup\" in it, and the backup would land on the disk that holds "
       "it\n"},
      {"a target in an empty folder with no disk on it", "/data/src | /mnt/usb/backup | **/* | +add", nothing_more,
       "f:1: error: the target's disk looks absent: \"/mnt/usb\" is an empty folder with no disk mounted on it, so "
       "the backup would land on the disk that holds \"/mnt\" (if the folder is new and empty on purpose, put a "
       "file in it)\n"},
      {"a target that is that empty folder", "/data/src | /mnt/usb | **/* | +add", nothing_more,
       "f:1: error: the target's disk looks absent: \"/mnt/usb\" is an empty folder with no disk mounted on it, so "
       "the backup would land on the disk that holds \"/mnt\" (if the folder is new and empty on purpose, put a "
       "file in it)\n"},
      {"an empty disk mounted there", "/data/src | /mnt/usb/backup | **/* | +add",
       [](FakeFileOps& disk) { disk.mount("/mnt/usb", 2); }, ""},
      {"a dated target's new folders", "/data/src | /disk/backup/%Y-%m-%d/%H | **/* | +add", nothing_more, ""},
      {"a dated target's fixed folders", "/data/src | /disk/backup/work/%Y-%m-%d | **/* | +add", nothing_more,
       "f:1: error: the target's disk looks absent: the nearest folder of \"/disk/backup/work\" that exists is "
       "\"/disk\", so kelvane would create \"backup/work\" in it, and the backup would land on the disk that holds "
       "it\n"},
      {"no folder of the target at all", "/data/src | /nowhere/backup | **/* | +add",
       [](FakeFileOps& disk) { disk.remove("/"); disk.add_file("/data/src/a.txt", 1); },
       "f:1: error: the target's disk looks absent: no folder of \"/nowhere/backup\" exists, not even its top\n"},
      {"a file where the target should be", "/data/src | /disk/mark.txt/backup | **/* | +add", nothing_more, ""},
      {"jobs after an invalid rule", "/data/src | /disk/backup | **/* | +add\n/data/none | /disk/b | x{ | +add",
       nothing_more,
       "f:2: error: rule 1 \"x{\" is no valid pattern; kelvane prints: Invalid glob pattern: x{, error parsing glob "
       "'x{': unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?), exit\n"
       "f:2: error: kelvane stops at this job with exit status 101: neither it nor any job after it runs, in this "
       "file or in the files named after it\n"},
  };
  // Each call builds its own disk, so a row that removes the root or mounts a disk leaves no trace
  // in the next.
  for (const Case& c : cases) EXPECT_EQ(folder_findings(c.text, c.setup), c.findings) << c.name;
}

TEST(FolderChecks, RelativeFolders) {
  // A relative folder is looked up from the current folder, as kelvane
  // looks it up; the warning shows where that is.
  const std::string here = path_display(absolute_folder(path_from_utf8("src")));
  // The expected message is built from this path, so the test first makes sure that it really is
  // absolute and stops if not.
  ASSERT_EQ(here.substr(0, 1), "/");
  // The file is added under the relative name, and no finding says that the source is missing, so
  // the lookup used the name as written. The absolute form appears only in the message.
  EXPECT_EQ(folder_findings("src | /disk/backup | **/* | +add", [](FakeFileOps& disk) { disk.add_file("src/a.txt", 1); }),
            "f:1: warning: the source \"src\" is a relative path: kelvane takes it from the folder it is started in "
            "(from here \"" + here + "\"), and a scheduler may start it in another\n");
}

// Two accounts of a run are compared side by side: the counts of the rehearsal, and the action
// with its reason for each path asked about. They come from one disk that three jobs look at in
// turn.
TEST(FolderChecks, OutcomesAgreeWithTheRehearsal) {
  FakeFileOps disk;
  disk.add_folder("/");
  // The number is the file's time, and a larger one is newer. Each file stands for one relation
  // between the folders: only in the source, newer there (9 against 5), older there (1 against 5),
  // or only in the target.
  disk.add_file("/data/src/new.txt", 5);
  disk.add_file("/data/src/newer.txt", 9);
  disk.add_file("/disk/backup/newer.txt", 5);
  disk.add_file("/data/src/older.txt", 1);
  disk.add_file("/disk/backup/older.txt", 5);
  disk.add_file("/disk/backup/gone.txt", 5);
  disk.add_file("/data/src/skip.tmp", 5);
  disk.add_file("/data/src/locked/kept.txt", 5);
  // kept.txt lies in both folders and old.txt only in the target. Once the source folder is
  // locked, the program cannot tell them apart, so deleting either would be a guess.
  disk.add_file("/disk/backup/locked/kept.txt", 5);
  disk.add_file("/disk/backup/locked/old.txt", 5);
  // Comes after the files are in place, so that the folder exists with its content before it is
  // locked.
  disk.make_unreadable("/data/src/locked", FsError::bare(ErrorKind::PermissionDenied));
  // The first job has all switches but "+replace", the second has only that one, and the third
  // only adds and is a dry run, so each path meets its switch both on and off.
  const char* text =
      "/data/src | /disk/backup | **/*.txt | +add | +update | +delete\n"
      "/data/src | /disk/backup | !**/*.tmp | **/* | +replace\n"
      "/data/src | /disk/backup | **/* | +add | dry-run\n";
  // new.txt and gone.txt are asked about twice, relative and absolute, and both forms must give
  // the same outcome. The last path is in neither folder and gets no outcome.
  const std::vector<std::string> paths = {"new.txt",       "newer.txt", "older.txt", "gone.txt",
                                          "skip.tmp",      "missing.txt", "locked/old.txt", "/data/src/new.txt",
                                          "/disk/backup/gone.txt", "/elsewhere/x.txt"};
  Explanation explanation = explain_text(text, october, paths);
  check_folders(explanation, disk, RunFiles{}, /*outcome=*/true);
  // A rehearsal that counts additions and deletions must still leave the disk as it was.
  EXPECT_TRUE(disk.changes().empty());

  std::string out;
  for (const ExplainedJob& job : explanation.jobs) {
    // The rehearsal is optional; the fallback text makes a missing one show up as a plain
    // difference in the comparison.
    out += std::to_string(job.line) + " " + job.rehearsal.value_or("no rehearsal") + "\n";
    for (const PathVerdict& verdict : job.verdicts)
      out += "  " + verdict.path + ": " +
             (verdict.outcome ? verdict.outcome->action + ", " + verdict.outcome->why : "outside") + "\n";
  }
  EXPECT_EQ(out,
            "1 add 1, delete 1, update 1, replace 0, error 1\n"
            "  new.txt: add, only the source holds it\n"
            "  newer.txt: update, both folders hold it, and the source's copy is newer\n"
            "  older.txt: nothing, both folders hold it, the source's copy is not newer, and +replace is off\n"
            "  gone.txt: delete, only the target holds it\n"
            "  skip.tmp: nothing, no rule keeps it\n"
            "  missing.txt: nothing, neither folder holds it\n"
            "  locked/old.txt: nothing, only the target holds it, but its folder in the source could not be read, so "
            "kelvane deletes nothing there\n"
            "  /data/src/new.txt: add, only the source holds it\n"
            "  /disk/backup/gone.txt: delete, only the target holds it\n"
            "  /elsewhere/x.txt: outside\n"
            "2 add 0, delete 0, update 0, replace 1, error 0\n"
            "  new.txt: nothing, only the source holds it, and +add is off\n"
            "  newer.txt: nothing, both folders hold it, the source's copy is newer, and +update is off\n"
            "  older.txt: replace, both folders hold it, and the source's copy is not newer\n"
            "  gone.txt: nothing, only the target holds it, and +delete is off\n"
            "  skip.tmp: nothing, rule 1 ignores it\n"
            "  missing.txt: nothing, neither folder holds it\n"
            "  locked/old.txt: nothing, only the target holds it, and +delete is off\n"
            "  /data/src/new.txt: nothing, only the source holds it, and +add is off\n"
            "  /disk/backup/gone.txt: nothing, only the target holds it, and +delete is off\n"
            "  /elsewhere/x.txt: outside\n"
            "3 add 2, delete 0, update 0, replace 0, error 0\n"
            "  new.txt: add, only the source holds it, but the job is a dry run: nothing changes\n"
            "  newer.txt: nothing, both folders hold it, and +update and +replace are off\n"
            "  older.txt: nothing, both folders hold it, and +update and +replace are off\n"
            "  gone.txt: nothing, only the target holds it, and +delete is off\n"
            "  skip.tmp: add, only the source holds it, but the job is a dry run: nothing changes\n"
            "  missing.txt: nothing, neither folder holds it\n"
            "  locked/old.txt: nothing, only the target holds it, and +delete is off\n"
            "  /data/src/new.txt: add, only the source holds it, but the job is a dry run: nothing changes\n"
            "  /disk/backup/gone.txt: nothing, only the target holds it, and +delete is off\n"
            "  /elsewhere/x.txt: outside\n");
}

}  // namespace
}  // namespace kelvane
