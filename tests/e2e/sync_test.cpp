// Whole jobs over real folders: the report, the actions on disk, and the
// cases that only a real disk shows.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "e2e/job_runs.h"
#include "support/e2e_text.h"
#include "support/program_run.h"
#include "support/temp_dir.h"

namespace kelvane::testing {
namespace {

namespace fs = std::filesystem;

// Compares the effective user id, the one the system's access checks go by, so a process started
// with raised rights counts as root too.
bool running_as_root() { return ::geteuid() == 0; }

// Runs one job twice over the same folder: the second run takes as its target what the first one
// wrote, so the two runs cannot be split or swapped.
TEST(Sync, FirstRunCopiesTheSelectedFilesSecondRunFindsNothingToDo) {
  TempDir dir;
  write_file(dir / "src/a.txt", "a");
  write_file(dir / "src/sub/b.txt", "bb");
  write_file(dir / "src/中文/文件.txt", "中");
  write_file(dir / "src/.git/config", "hidden folder");
  write_file(dir / "src/.gitignore", "top-level dot file");
  // A time at the platform's full resolution: nanoseconds, or 100-nanosecond ticks on Windows.
  set_mtime_ns(dir / "src/a.txt", expect_windows() ? 1600000000123456700 : 1600000000123456789);
  const std::string config = "src | dst | !**/.*/** | **/* | +add | +delete | +update\n";

  JobRun first = run_jobs(dir, config);
  EXPECT_EQ(first.run.status, 0);
  // The add lines come in path order by bytes: "." sorts before "a", and the UTF-8 bytes of 中文
  // sort after every ASCII letter. With no errors in the run, this one text serves for standard
  // output and for the log.
  const std::string first_out =
      "# Reading jobs from jobs.txt\n" +
      job_header("src", 4, "dst", 0, "!**/.*/** | **/*", "+add | +delete | +update") +
      "add\t" + joined("dst", ".gitignore") + "\n" +
      "add\t" + joined("dst", "a.txt") + "\n" +
      "add\t" + joined("dst", "sub/b.txt") + "\n" +
      "add\t" + joined("dst", "中文/文件.txt") + "\n" + job_footer(4, 0, 0, 0, 0);
  EXPECT_EQ(without_cost(first.run.out), first_out);
  EXPECT_EQ(first.run.err, "");
  EXPECT_EQ(without_cost(first.log), first_out);
  // The tree has no "d .git" line, so the excluded folder was not even made empty in the target.
  EXPECT_EQ(describe_tree(dir / "dst"),
            "d sub\nd 中文\nf .gitignore=top-level dot file\nf a.txt=a\nf sub/b.txt=bb\nf 中文/文件.txt=中\n");
  // The copy carries the modification time, so the files are equal next time.
  EXPECT_EQ(mtime_ns(dir / "dst/a.txt"), mtime_ns(dir / "src/a.txt"));

  // All 4 files now stand on both sides with equal times, so +update finds nothing newer, +add
  // nothing absent and +delete nothing extra. A copy that lost the source's time could bring a
  // file back here as an update.
  JobRun second = run_jobs(dir, config);
  EXPECT_EQ(without_cost(second.run.out), "# Reading jobs from jobs.txt\n" +
                                              job_header("src", 4, "dst", 4, "!**/.*/** | **/*", "+add | +delete | +update") +
                                              job_footer(0, 0, 0, 0, 0));
}

// The four target files cover the cases of pruning: a file that stays, one deleted beside it, one
// alone at the end of two nested folders, and one directly in the root. The files' times are left
// as they fall, because with +delete alone they decide nothing.
TEST(Sync, DeletionPrunesTheFoldersItEmptiesButNeverTheTargetRoot) {
  TempDir dir;
  write_file(dir / "src/keep/z.txt", "z");
  write_file(dir / "dst/keep/z.txt", "z");
  write_file(dir / "dst/keep/y.txt", "y");
  write_file(dir / "dst/old/deep/x.txt", "x");
  write_file(dir / "dst/top.txt", "t");
  fs::create_directories(dir / "dst/empty");
  JobRun run = run_jobs(dir, "src | dst | **/* | +delete\n");
  // Pruned folders get no line and no count: the footer's 3 are the three files, though old/deep
  // and old disappear as well.
  EXPECT_EQ(without_cost(run.run.out), "# Reading jobs from jobs.txt\n" +
                                           job_header("src", 1, "dst", 4, "**/*", "+delete") +
                                           "delete\t" + joined("dst", "keep/y.txt") + "\n" +
                                           "delete\t" + joined("dst", "old/deep/x.txt") + "\n" +
                                           "delete\t" + joined("dst", "top.txt") + "\n" + job_footer(0, 3, 0, 0, 0));
  // Removing x.txt empties old/deep, and removing that empties old, so both go. keep still holds
  // z.txt and stays. The folder empty stays too, because it was empty before the run and no
  // deletion of this job emptied it.
  EXPECT_EQ(describe_tree(dir / "dst"), "d empty\nd keep\nf keep/z.txt=z\n");
}

// Each case sets the two times by hand and checks the report and the file's content. Update acts
// when the source is newer, replace when it is as old as the target or older, so for a file on
// both sides at most one of them applies even with both switched on.
TEST(Sync, UpdateAndReplaceFollowTheTimes) {
  // A null action means the file must be left alone: no action line, all counters at 0, and the
  // old content still in place.
  struct Case { const char* strategy; std::int64_t source_time; std::int64_t target_time; const char* action; };
  // A whole number of seconds, with steps of 100 ns around it: one tick of a Windows file time, so
  // the difference survives on both platforms. A coarser comparison, such as one by seconds, would
  // take t and t + 100 for equal.
  constexpr std::int64_t t = 1700000000000000000;
  const Case cases[] = {
      {"+update", t + 100, t, "update"},
      {"+update", t, t, nullptr},
      {"+update", t, t + 100, nullptr},
      {"+replace", t, t, "replace"},
      {"+replace", t, t + 100, "replace"},
      {"+replace", t + 100, t, nullptr},
      {"+update | +replace", t + 100, t, "update"},
      {"+update | +replace", t, t, "replace"},
      {"+add | +delete", t + 100, t, nullptr},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // Both contents are three bytes long, so a difference in size cannot be what sets off an
    // action; the times alone separate the cases.
    write_file(dir / "src/f.txt", "new");
    write_file(dir / "dst/f.txt", "old");
    set_mtime_ns(dir / "src/f.txt", c.source_time);
    set_mtime_ns(dir / "dst/f.txt", c.target_time);
    JobRun run = run_jobs(dir, std::string("src | dst | **/* | ") + c.strategy + "\n");
    std::string action = c.action ? std::string(c.action) + "\t" + joined("dst", "f.txt") + "\n" : "";
    // The null test comes first because a std::string must not be built from a null pointer. The
    // result becomes 0 or 1 for the footer: {"+update | +replace", t + 100, t, "update"} gives
    // updates 1 and replaces 0.
    int updates = c.action && std::string(c.action) == "update";
    int replaces = c.action && std::string(c.action) == "replace";
    // On failure the label shows both times as distances from t, such as 100 and 0, which point to
    // the case at once.
    EXPECT_EQ(without_cost(run.run.out), "# Reading jobs from jobs.txt\n" +
                                             job_header("src", 1, "dst", 1, "**/*", c.strategy) + action +
                                             job_footer(0, 0, updates, replaces, 0))
        << c.strategy << " " << c.source_time - t << " " << c.target_time - t;
    EXPECT_EQ(read_file(dir / "dst/f.txt"), c.action ? "new" : "old") << c.strategy;
  }
}

// A link is followed when it is the job's root and passed over when it is met inside the tree. The
// source is therefore given as root_link, which leads to real, while real itself holds one link to
// a file and one to a folder.
TEST(Sync, SymbolicLinksBelowTheRootAreNeitherListedNorEntered) {
  if (expect_windows()) GTEST_SKIP() << "Wine shows a Linux link to a file as a regular file";
  TempDir dir;
  write_file(dir / "real/a.txt", "a");
  write_file(dir / "real/sub/b.txt", "b");
  write_file(dir / "outside/secret.txt", "s");
  fs::create_symlink("a.txt", dir / "real/link_to_file");
  fs::create_directory_symlink("../outside", dir / "real/link_to_dir");
  fs::create_directory_symlink("real", dir / "root_link");
  JobRun run = run_jobs(dir, "root_link | dst | **/* | +add\n");
  // The 2 in the header carries the check: had link_to_file been listed, or link_to_dir entered
  // and secret.txt found, the count would be higher and further add lines would appear. The links
  // are passed over without an error, as the last 0 in the footer shows.
  EXPECT_EQ(without_cost(run.run.out), "# Reading jobs from jobs.txt\n" +
                                           job_header("root_link", 2, "dst", 0, "**/*", "+add") +
                                           "add\t" + joined("dst", "a.txt") + "\n" +
                                           "add\t" + joined("dst", "sub/b.txt") + "\n" + job_footer(2, 0, 0, 0, 0));
}

// The two runs work on the same folder. In the first, the copy of x is tried while dst/x is still
// a folder and fails; deleting x/y then empties that folder and it is pruned. This clears the way
// for the second run, which copies x like any new file.
TEST(Sync, AFileMeetingAFolderOfTheSameNameIsRepairedOnTheNextRun) {
  TempDir dir;
  write_file(dir / "src/x", "file");
  write_file(dir / "dst/x/y", "in a folder");
  const std::string config = "src | dst | **/* | +add | +delete\n";
  JobRun first = run_jobs(dir, config);
  // The first three values are the Linux error and the last two the Windows one, since the two
  // systems refuse to put a file over a folder for different reasons.
  const std::string error_line = "add failed on " + joined("dst", "x") + ": " +
                                 os_error(21, "IsADirectory", "Is a directory", 5, "PermissionDenied") + "\n";
  EXPECT_TRUE(like(without_cost(first.run.out), "# Reading jobs from jobs.txt\n" +
                                                    job_header("src", 1, "dst", 1, "**/*", "+add | +delete") +
                                                    "delete\t" + joined("dst", "x/y") + "\n" + job_footer(0, 1, 0, 0, 1)))
      << first.run.out;
  EXPECT_TRUE(like(first.run.err, error_line)) << first.run.err;
  // The error text ends in a line break for the comparison with standard error; it is cut off here
  // because a single line of the log is looked for.
  EXPECT_TRUE(has_line_like(first.log, "error\t" + error_line.substr(0, error_line.size() - 1))) << first.log;
  EXPECT_FALSE(kelvane::testing::exists(dir / "dst/x"));

  // The target count falls from 1 to 0 between the runs: x/y was the one file there, and the first
  // run removed it.
  JobRun second = run_jobs(dir, config);
  EXPECT_EQ(without_cost(second.run.out), "# Reading jobs from jobs.txt\n" +
                                              job_header("src", 1, "dst", 0, "**/*", "+add | +delete") +
                                              "add\t" + joined("dst", "x") + "\n" + job_footer(1, 0, 0, 0, 0));
  EXPECT_EQ(read_file(dir / "dst/x"), "file");
}

// One job meets two read-only files: a.txt, older than its source and so due for an update, and
// only.txt, which the source lacks. The update must be refused and the deletion must go through.
// On POSIX systems, removing a name asks for write permission on the folder, not on the file.
TEST(Sync, ReadOnlyTargetIsNotOverwrittenButIsDeleted) {
  if (expect_windows() && running_as_root()) GTEST_SKIP() << "Wine lets root overwrite read-only files";
  TempDir dir;
  write_file(dir / "src/a.txt", "new");
  write_file(dir / "dst/a.txt", "old");
  write_file(dir / "dst/only.txt", "only in the target");
  set_mtime_ns(dir / "src/a.txt", 1700000000000000100);
  set_mtime_ns(dir / "dst/a.txt", 1700000000000000000);
  // Just the write bits are taken away; the read bits stay, so the test can still read a.txt
  // afterwards and see that its content is the old one.
  fs::permissions(dir / "dst/a.txt", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  fs::permissions(dir / "dst/only.txt", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  JobRun run = run_jobs(dir, "src | dst | **/* | +update | +delete\n");
  const std::string error_line = "update failed on " + joined("dst", "a.txt") + ": " +
                                 os_error(13, "PermissionDenied", "Permission denied", 5, "PermissionDenied") + "\n";
  EXPECT_TRUE(like(run.run.err, error_line)) << run.run.err;
  // The refused update counts as an error and not as an update, has no line on standard output,
  // and does not keep the job from going on to the deletion.
  EXPECT_EQ(without_cost(run.run.out), "# Reading jobs from jobs.txt\n" +
                                           job_header("src", 1, "dst", 2, "**/*", "+update | +delete") +
                                           "delete\t" + joined("dst", "only.txt") + "\n" + job_footer(0, 1, 0, 0, 1));
  EXPECT_EQ(read_file(dir / "dst/a.txt"), "old");
  EXPECT_FALSE(kelvane::testing::exists(dir / "dst/only.txt"));
}

// The same expected actions are held against two rehearsals and then the real run. The real run
// has to come last, because it changes the folders that the others are compared with.
TEST(Sync, DryRunReportsTheSameActionsAndChangesNothing) {
  TempDir dir;
  write_file(dir / "src/new.txt", "n");
  write_file(dir / "src/sub/changed.txt", "new");
  write_file(dir / "dst/sub/changed.txt", "old");
  write_file(dir / "dst/gone/old.txt", "o");
  set_mtime_ns(dir / "src/sub/changed.txt", 1700000000000000100);
  set_mtime_ns(dir / "dst/sub/changed.txt", 1700000000000000000);
  const std::string before = describe_tree(dir / "src") + describe_tree(dir / "dst");
  // In path order: gone/old.txt, new.txt, sub/changed.txt.
  const std::string actions = "delete\t" + joined("dst", "gone/old.txt") + "\n" +
                              "add\t" + joined("dst", "new.txt") + "\n" +
                              "update\t" + joined("dst", "sub/changed.txt") + "\n" + job_footer(1, 1, 1, 0, 0);

  // From the command line: "dry-run" is appended to the job's options, once.
  JobRun by_switch = run_jobs(dir, "src | dst | **/* | +add | +delete | +update\nsrc | dst | **/* | dry-run | +add | +delete | +update\n",
                                {"-dry-run"});
  // The first job shows dry-run added at the end, the second shows it where it was written and not
  // a second time. The second job also finds the same 2 target files and the same actions, which
  // it could not if the first had changed anything.
  EXPECT_EQ(without_cost(by_switch.run.out),
            "# Reading jobs from jobs.txt\n" +
                job_header("src", 2, "dst", 2, "**/*", "+add | +delete | +update | dry-run") + actions +
                job_header("src", 2, "dst", 2, "**/*", "dry-run | +add | +delete | +update") + actions);
  EXPECT_EQ(by_switch.run.err, "");
  EXPECT_EQ(describe_tree(dir / "src") + describe_tree(dir / "dst"), before);

  // A case-changed switch is no switch: it is refused and nothing runs.
  JobRun refused = run_jobs(dir, "src | dst | **/* | +add | +delete | +update\n", {"-Dry-Run"});
  EXPECT_EQ(refused.run.status, 2);
  EXPECT_EQ(refused.run.out, "");
  EXPECT_EQ(describe_tree(dir / "src") + describe_tree(dir / "dst"), before);

  // The real run changes the target.
  JobRun real = run_jobs(dir, "src | dst | **/* | +add | +delete | +update\n");
  // Apart from the missing dry-run in the header, this is the text of the rehearsal, footer
  // included: one add, one delete and one update.
  EXPECT_EQ(without_cost(real.run.out),
            "# Reading jobs from jobs.txt\n" + job_header("src", 2, "dst", 2, "**/*", "+add | +delete | +update") + actions);
  EXPECT_EQ(read_file(dir / "dst/sub/changed.txt"), "new");
}

// "dry-run" with a sign is a filter rule by the grammar, so the job would
// run for real, deletions and all: such a job is not run, with one line
// that says what was meant, and the jobs around it run.
TEST(Sync, DryRunWrittenWithASignRefusesItsJobAndRunsTheOthers) {
  // Both signs are tried, since either turns the word into a filter rule. The target holds a file
  // that the source lacks, which +delete would remove if the job ran after all.
  for (const char* written : {"-dry-run", "+dry-run"}) {
    TempDir dir;
    write_file(dir / "src/a.txt", "a");
    write_file(dir / "dst/precious.txt", "keep me");
    // Straight on the line and through a macro.
    const std::string config = "src | one | **/* | +add\n"
                               "src | dst | **/* | " + std::string(written) + " | +add | +delete\n"
                               "rehearse = " + written + "\n"
                               "src | dst | **/* | rehearse | +add | +delete\n"
                               "src | two | **/* | +add\n";
    JobRun run = run_jobs(dir, config);
    EXPECT_EQ(run.run.status, 0);
    const std::string line = std::string("\"") + written +
                             "\" is read as a filter rule, not as dry-run; to rehearse it, write dry-run without a sign";
    const std::string errors = "job of line 2 not run: its option " + line + "\n" +
                               "job of line 4 not run: its option " + line + "\n";
    EXPECT_EQ(run.run.err, errors);
    const std::string blocks = job_header("src", 1, "one", 0, "**/*", "+add") + "add\t" + joined("one", "a.txt") +
                               "\n" + job_footer(1, 0, 0, 0, 0) + job_header("src", 1, "two", 0, "**/*", "+add") +
                               "add\t" + joined("two", "a.txt") + "\n" + job_footer(1, 0, 0, 0, 0);
    // The two refused jobs leave no header or footer here, so the blocks of jobs one and two
    // follow each other directly. Job two stands on the last line, which shows that the run went
    // on past both refusals.
    EXPECT_EQ(without_cost(run.run.out), "# Reading jobs from jobs.txt\n" + blocks) << written;
    EXPECT_EQ(describe_tree(dir / "dst"), "f precious.txt=keep me\n") << written;
  }
}

// A target root that cannot be made (a drive that is not there, a file in
// its way) would fail every copy alike: one line for the job, no actions,
// and the error counter counts the copies the backup lacks.
TEST(Sync, ATargetThatCannotBeReachedIsOneLineForTheJob) {
  // in-the-way is a regular file, so no folder can be made below it. The target is empty, which
  // makes all three source files due for copying: the footer counts 3 errors, while standard error
  // has the one line.
  TempDir dir;
  write_file(dir / "src/a.txt", "a");
  write_file(dir / "src/sub/b.txt", "b");
  write_file(dir / "src/sub/c.txt", "c");
  write_file(dir / "in-the-way", "a file where a folder would be");
  JobRun run = run_jobs(dir, "src | in-the-way/backup | **/* | +add | +update\n");
  EXPECT_TRUE(like(run.run.err, "target not reached, nothing copied: in-the-way/backup: " +
                                    os_error(20, "NotADirectory", "Not a directory", 3, "NotFound") + "\n"))
      << run.run.err;
  EXPECT_EQ(without_cost(run.run.out), "# Reading jobs from jobs.txt\n" +
                                           job_header("src", 3, "in-the-way/backup", 0, "**/*", "+add | +update") +
                                           job_footer(0, 0, 0, 0, 3));
}

// A source that cannot be read looks the same as an empty one, and under +delete an empty source
// would mean removing every selected file in the target. The deletion is therefore held back and
// reported as the job's one error, and precious.txt stays.
TEST(Sync, MissingSourceRootDeletesNothing) {
  TempDir dir;
  write_file(dir / "dst/precious.txt", "keep me");
  JobRun run = run_jobs(dir, "unplugged | dst | **/* | +add | +delete | +update\n");
  const std::string error_line = "delete skipped, source not fully read: unplugged: " +
                                 os_error(2, "NotFound", "No such file or directory", 3, "NotFound") + "\n";
  EXPECT_TRUE(like(run.run.err, error_line)) << run.run.err;
  EXPECT_EQ(without_cost(run.run.out), "# Reading jobs from jobs.txt\n" +
                                           job_header("unplugged", 0, "dst", 1, "**/*", "+add | +delete | +update") +
                                           job_footer(0, 0, 0, 0, 1));
  EXPECT_EQ(read_file(dir / "dst/precious.txt"), "keep me");
}

// A source that is not there (a typo, a disk not plugged in) or cannot be
// read is one error of the job under every strategy, not "0 files found"
// and error 0 every night.
TEST(Sync, MissingOrUnreadableSourceRootIsAnErrorOfTheJob) {
  const char* strategies[] = {"+add | +update", "+add", "+update | +replace", "dry-run | +add | +update",
                              "+add | +delete"};
  // Every strategy is run against both kinds of failure, each in a folder of its own, so ten runs
  // of two jobs each.
  for (bool missing : {true, false}) {
    for (const char* strategy : strategies) {
      TempDir dir;
      write_file(dir / "dst/kept.txt", "kept");
      if (!missing) {
        write_file(dir / "src/a.txt", "a");
        if (!expect_windows()) give_tree_to(dir.path(), unprivileged_user());
        ::chmod((dir / "src").c_str(), 0);
      }
      // An empty target too, where a deletion has nothing to hold back.
      const std::string config = "src | dst | **/* | " + std::string(strategy) + "\n" + "src | empty | **/* | " +
                                 strategy + "\n";
      // Mode 0 does not stop root on Linux, so the unreadable case runs as an unprivileged user.
      // That user is made owner of the tree, which leaves the mode of src as the reason for the
      // refusal. The mode is put back right after the run so that the temporary folder can be
      // cleared away; where src is missing, that call fails and its result is not looked at.
      JobRun run = missing || expect_windows() ? run_jobs(dir, config)
                                               : run_jobs_with(dir, config, {.user = unprivileged_user()});
      ::chmod((dir / "src").c_str(), 0755);
      const std::string why = missing ? os_error(2, "NotFound", "No such file or directory", 3, "NotFound")
                                      : os_error(13, "PermissionDenied", "Permission denied", 5, "PermissionDenied");
      const bool deletes = std::string(strategy).find("+delete") != std::string::npos;
      // The wording depends on whether there is a deletion to hold back. For "+add | +delete" the
      // first job speaks of a skipped delete, because dst holds kept.txt; the second job, with the
      // same strategy and an empty target, just says that the source was not read.
      const std::string first_error =
          (deletes ? "delete skipped, source not fully read: src: " : "source not read: src: ") + why + "\n";
      const std::string second_error = "source not read: src: " + why + "\n";
      const std::string label = std::string(missing ? "missing " : "unreadable ") + strategy;
      EXPECT_TRUE(like(run.run.err, first_error + second_error)) << label << "\n" << run.run.err;
      // Whatever the strategy, dry-run included, each job counts exactly one error and finds 0
      // source files, and the second job still runs after the first has failed.
      EXPECT_EQ(without_cost(run.run.out),
                "# Reading jobs from jobs.txt\n" + job_header("src", 0, "dst", 1, "**/*", strategy) +
                    job_footer(0, 0, 0, 0, 1) + job_header("src", 0, "empty", 0, "**/*", strategy) +
                    job_footer(0, 0, 0, 0, 1))
          << label;
      EXPECT_EQ(read_file(dir / "dst/kept.txt"), "kept") << label;
    }
  }
}

// Jobs are carried out in order up to the one with the broken pattern, whose own rules are refused
// before it reports or copies anything. What follows is dropped: the fourth job, the second
// configuration file, and the wait that -pause asks for.
TEST(Sync, InvalidPatternStopsTheProcessAfterTheJobsBeforeIt) {
  TempDir dir;
  write_file(dir / "src/a.txt", "a");
  write_file(dir / "later.txt", "src | later | **/* | +add\n");
  const std::string config =
      "src | one | **/* | +add\n"
      "src | two | **/* | +add\n"
      "src | three | **/*.txt | !**/{a,b | +add\n"
      "src | four | **/* | +add\n";
  JobRun run = run_jobs(dir, config, {"later.txt", "-pause"});
  EXPECT_EQ(run.run.status, 101);
  // The message shows the pattern twice: first as written, with its "!", then the bare glob that
  // was parsed, without it.
  const std::string message =
      "Invalid glob pattern: !**/{a,b, error parsing glob '**/{a,b': unclosed alternate group; missing '}' "
      "(maybe escape '{' with '[{]'?), exit";
  const std::string block_one = job_header("src", 1, "one", 0, "**/*", "+add") + "add\t" + joined("one", "a.txt") +
                                "\n" + job_footer(1, 0, 0, 0, 0);
  const std::string block_two = job_header("src", 1, "two", 0, "**/*", "+add") + "add\t" + joined("two", "a.txt") +
                                "\n" + job_footer(1, 0, 0, 0, 0);
  // Nothing follows the second block: no header for job three, and no "Press enter exit" although
  // -pause was given.
  EXPECT_EQ(without_cost(run.run.out), "# Reading jobs from jobs.txt\n" + block_one + block_two);
  // The error line, then a stop report that repeats the message with the
  // file and the line it stands on; the log keeps the error line alone.
  EXPECT_EQ(run.run.err, message + "\n" + "kelvane: stopped: jobs.txt line 3: " + message + "\n");
  EXPECT_EQ(without_cost(run.log), "# Reading jobs from jobs.txt\n" + block_one + block_two + "error\t" + message + "\n");
  EXPECT_FALSE(kelvane::testing::exists(dir / "three"));
  EXPECT_FALSE(kelvane::testing::exists(dir / "four"));
  // A log lies beside its configuration file, so the absence of later.log shows that later.txt was
  // not even begun.
  EXPECT_FALSE(kelvane::testing::exists(dir / "later.log"));

  // Repeat mode ends too, before its first notice. Line numbers count
  // blank and comment lines, and a macro's pattern stops at the job that uses it.
  JobRun repeating = run_jobs(dir, "# backup\n\nbad = !**/{a,b\nsrc | one | **/* | bad | +add\n", {"1"});
  EXPECT_EQ(repeating.run.status, 101);
  EXPECT_EQ(repeating.run.err, message + "\n" + "kelvane: stopped: jobs.txt line 4: " + message + "\n");
  EXPECT_EQ(repeating.run.out.find("#wait"), std::string::npos);
}

// With no rule to select them, files on either side do not count: the header says 0 and 0 though
// each folder holds one. A target file that is not selected is no candidate for deletion either,
// so b.txt outlives +delete.
TEST(Sync, JobWithoutRulesSelectsNothing) {
  TempDir dir;
  write_file(dir / "src/a.txt", "a");
  write_file(dir / "dst/b.txt", "b");
  JobRun run = run_jobs(dir, "src | dst | +add | +delete\n");
  EXPECT_EQ(without_cost(run.run.out),
            "# Reading jobs from jobs.txt\n" + job_header("src", 0, "dst", 0, "", "+add | +delete") + job_footer(0, 0, 0, 0, 0));
  EXPECT_TRUE(kelvane::testing::exists(dir / "dst/b.txt"));
}

// The first start finds no kelvane.txt in the new folder and leaves a template there; the second
// start reads that template as its configuration. If the first start fails there is nothing to
// run, hence the ASSERT.
TEST(Sync, TemplateJobRunsOnTheSecondStart) {
  TempDir dir;
  RunOutput first = run_program({.cwd = dir.path(), .arguments = {"kelvane.txt"}});
  ASSERT_EQ(first.status, 0);
  // The template's sample job syncs D:\源目录 into E:\宿目录, neither of which exists here.
  RunOutput second = run_program({.cwd = dir.path(), .arguments = {"kelvane.txt"}});
  // The template has deletion switched off, so the error further down reads "source not read" and
  // not "delete skipped".
  EXPECT_EQ(without_cost(second.out),
            "# Reading jobs from kelvane.txt\n" +
                job_header("D:\\源目录", 0, "E:\\宿目录", 0, "!**/.*/** | **/*", "+add | -delete | +update | +replace") +
                job_footer(0, 0, 0, 0, 1));
  // The source is missing: an error of the job, not a quiet success.
  const std::string detail =
      expect_windows() ? "Os {*}" : os_error(2, "NotFound", "No such file or directory", 3, "NotFound");
  EXPECT_TRUE(like(second.err, "source not read: D:\\源目录: " + detail + "\n")) << second.err;
}

}  // namespace
}  // namespace kelvane::testing
