// A backup rather than a mirror, run whole: the earlier versions a job
// keeps (their folder no part of any job, the old run folders thinned out),
// and the empty source that never wipes the backup.
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "e2e/job_runs.h"
#include "support/e2e_text.h"
#include "support/program_run.h"
#include "support/temp_dir.h"

namespace kelvane::testing {
namespace {

namespace fs = std::filesystem;

const std::string reading = "# Reading jobs from jobs.txt\n";

// The name of the run folder of a job started days ago, in local time.
std::string run_folder_days_ago(int days) {
  std::time_t when = std::time(nullptr) - static_cast<std::time_t>(days) * 86400;
  std::tm local{};
  ::localtime_r(&when, &local);
  char name[32];
  std::strftime(name, sizeof name, "%Y-%m-%d_%H-%M-%S", &local);
  return name;
}

// Removes a bind mount when it goes.
struct BindMount {
  fs::path at;
  bool made = false;
  BindMount(const fs::path& from, const fs::path& to) : at(to) {
    made = ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  ~BindMount() {
    if (made) ::umount2(at.c_str(), MNT_DETACH);
  }
};

// The versions folder is never part of a job, with versions on or off: it
// is not scanned (its files are not counted, "**/*" matches none of them),
// nothing in it is deleted, and it is left out by identity also where the
// walk meets it again through a bind mount, and in a target that is itself
// a mount beside the source.
TEST(Versions, TheVersionsFolderIsNeitherScannedNorDeleted) {
  for (const char* versions : {"+versions", "-versions"}) {
    TempDir dir;
    write_file(dir / "data/src/a.txt", "a");
    const std::string old_run = "kelvane-versions/" + run_folder_days_ago(400);
    write_file(dir / "data/t" / old_run / "a.txt", "a long ago");
    write_file(dir / "data/t/stale.txt", "stale");
    const bool can_mount = !expect_windows() && ::geteuid() == 0;
    std::optional<BindMount> target, alias;
    if (can_mount) {
      // The target a mount of a folder elsewhere, beside the source; inside
      // it, the versions folder once more under another name.
      fs::create_directories(dir / "elsewhere");
      fs::rename(dir / "data/t", dir / "elsewhere/t");
      fs::create_directories(dir / "data/t");
      target.emplace(dir / "elsewhere/t", dir / "data/t");
      ASSERT_TRUE(target->made);
      fs::create_directories(dir / "data/t/alias");
      alias.emplace(dir / "data/t/kelvane-versions", dir / "data/t/alias");
      ASSERT_TRUE(alias->made);
    }
    const std::string options = std::string("+add | +delete | +update | ") + versions;
    JobRun run = run_jobs(dir, "data/src | data/t | **/* | " + options + "\n");
    const std::string kept = std::string(versions) == "+versions"
                                 ? "# earlier versions kept in " + joined("data/t", "kelvane-versions/") : "";
    std::string out = without_cost(run.run.out);
    // The run folder's name is the run's own; what the line says up to it is checked.
    if (!kept.empty()) {
      const std::size_t at = out.find(kept);
      ASSERT_NE(at, std::string::npos) << out;
      out.erase(at + kept.size(), out.find('\n', at) - at - kept.size());
    }
    EXPECT_EQ(out, reading + job_header("data/src", 1, "data/t", 1, "**/*", options) + "add\t" +
                       joined("data/t", "a.txt") + "\ndelete\t" + joined("data/t", "stale.txt") + "\n" +
                       (kept.empty() ? "" : kept + "\n") + job_footer(1, 1, 0, 0, 0))
        << versions;
    EXPECT_EQ(run.run.err, "") << versions;
    EXPECT_EQ(read_file(dir / "data/t" / old_run / "a.txt"), "a long ago") << versions;
    if (can_mount) {
      EXPECT_TRUE(fs::exists(dir / "data/t/alias" / fs::path(old_run).filename() / "a.txt")) << versions;
    }
    // The deleted file went among the versions, or without them, away.
    std::size_t stale_copies = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "data/t/kelvane-versions"))
      stale_copies += entry.path().filename() == "stale.txt";
    EXPECT_EQ(stale_copies, std::string(versions) == "+versions" ? 1u : 0u) << versions;
  }
}

// A source file under the versions folder's name goes nowhere among the
// target's earlier versions, with versions off as well, as long as the
// target holds that folder; where it holds none, it is copied as any other.
TEST(Versions, ASourceFileOfTheVersionsFolderIsRefusedWhereTheTargetKeepsThem) {
  for (const bool kept : {true, false}) {
    TempDir dir;
    write_file(dir / "src/kelvane-versions/mine.txt", "mine");
    fs::create_directories(dir / "t");
    if (kept) write_file(dir / "t/kelvane-versions" / run_folder_days_ago(3) / "old.txt", "old");
    JobRun run = run_jobs(dir, "src | t | **/* | +add | -versions\n");
    const std::string path = joined("t", "kelvane-versions/mine.txt");
    const std::string said =
        kept ? "add failed on " + path +
                   ": Error { kind: AlreadyExists, message: \"the target keeps its earlier versions under this "
                   "name\" }\n"
             : "add\t" + path + "\n";
    EXPECT_NE((kept ? run.run.err : run.run.out).find(said), std::string::npos) << kept << run.run.out << run.run.err;
    EXPECT_EQ(fs::exists(dir / "t/kelvane-versions/mine.txt"), !kept) << kept;
  }
}

// A dry run with versions says what a real run says and moves nothing.
// The text with the name of each run folder ("2027-01-03_02-00-00", with
// "_2" and so on after it) that follows "kelvane-versions" and a separator
// put as "{run}".
std::string without_run_folder(std::string text) {
  const std::string folder = "kelvane-versions";
  const std::string digits = "0000-00-00_00-00-00";
  for (std::size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at + 1)) {
    const std::size_t start = at + folder.size() + 1;
    if (start + digits.size() > text.size()) break;
    std::size_t end = start;
    for (char shape : digits) {
      const char c = text[end];
      if (shape == '0' ? c < '0' || c > '9' : c != shape) break;
      ++end;
    }
    if (end != start + digits.size()) continue;
    if (end + 1 < text.size() && text[end] == '_' && text[end + 1] >= '0' && text[end + 1] <= '9')
      for (++end; end < text.size() && text[end] >= '0' && text[end] <= '9';) ++end;
    text.replace(start, end - start, "{run}");
  }
  return text;
}

TEST(Versions, ADryRunSaysTheSameAndMovesNothing) {
  TempDir dir;
  write_an_update_and_a_deletion(dir);
  const std::string before = describe_tree(dir / "t");
  const std::string options = "+add | +delete | +update | +versions";
  JobRun rehearsal = run_jobs(dir, "src | t | **/* | " + options + "\n", {"-dry-run"});
  EXPECT_EQ(describe_tree(dir / "t"), before);
  JobRun real = run_jobs(dir, "src | t | **/* | " + options + "\n");
  // The two runs may start in different seconds, and so name their run
  // folders apart.
  const std::string said = without_run_folder(without_cost(rehearsal.run.out));
  const std::string done = without_run_folder(without_cost(real.run.out));
  // The same lines but for the strategy line's " | dry-run".
  std::string expected = done;
  expected.replace(expected.find(options), options.size(), options + " | dry-run");
  EXPECT_EQ(said, expected);
  EXPECT_NE(done.find("# earlier versions kept in "), std::string::npos) << done;
}

// "+versions:N" removes, at the end of a job that counted no error, the
// run folders older than N days, and leaves the younger ones and anything
// else in the versions folder alone; after a job with an error it removes
// none.
TEST(Versions, RunFoldersOlderThanTheDaysGoAfterAJobWithoutErrors) {
  TempDir dir;
  write_file(dir / "src/a.txt", "a");
  const std::string old_run = run_folder_days_ago(10), younger_run = run_folder_days_ago(3);
  write_file(dir / "t/kelvane-versions" / old_run / "deep/x.txt", "x");
  write_file(dir / "t/kelvane-versions" / younger_run / "y.txt", "y");
  write_file(dir / "t/kelvane-versions/my notes/n.txt", "n");
  // An error: a file where the job needs a folder.
  write_file(dir / "src/sub/b.txt", "b");
  write_file(dir / "t/sub", "in the way");
  JobRun failed = run_jobs(dir, "src | t | **/* | +add | +versions:7\n");
  EXPECT_NE(failed.run.err, "");
  EXPECT_TRUE(fs::exists(dir / "t/kelvane-versions" / old_run / "deep/x.txt"));
  EXPECT_EQ(failed.run.out.find("removed from"), std::string::npos) << failed.run.out;

  fs::remove(dir / "t/sub");
  fs::remove_all(dir / "src/sub");
  JobRun sound = run_jobs(dir, "src | t | **/* | +add | +versions:7\n");
  EXPECT_EQ(sound.run.err, "");
  EXPECT_EQ(without_cost(sound.run.out),
            reading + job_header("src", 1, "t", 1, "**/*", "+add | +versions:7") +
                "# earlier versions older than 7 days removed from " + joined("t", "kelvane-versions") +
                ": 1 run, 1 file\n" + job_footer(0, 0, 0, 0, 0));
  EXPECT_FALSE(fs::exists(dir / "t/kelvane-versions" / old_run));
  EXPECT_TRUE(fs::exists(dir / "t/kelvane-versions" / younger_run / "y.txt"));
  EXPECT_TRUE(fs::exists(dir / "t/kelvane-versions/my notes/n.txt"));
}

// A source read whole that holds no file its rules keep (an emptied folder,
// a mount point with nothing mounted on it, rules that now select nothing
// there) deletes nothing of a target that holds files, and says so as an
// error; a target with none gets no line. A dry run says the same.
TEST(EmptySource, DeletesNothingOfTheBackupAndSaysSo) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> files;
    const char* rules;
    std::vector<std::string> arguments;
    std::size_t source_count, target_count;
    bool held;
  };
  const Case cases[] = {
      {"an emptied source", {{"t/a.jpg", "a"}, {"t/sub/b.jpg", "b"}}, "**/*", {}, 0, 2, true},
      {"its dry run", {{"t/a.jpg", "a"}, {"t/sub/b.jpg", "b"}}, "**/*", {"-dry-run"}, 0, 2, true},
      {"rules that now select nothing in the source",
       {{"src/a.heic", "a"}, {"t/a.jpg", "a"}, {"t/sub/b.jpg", "b"}}, "**/*.jpg", {}, 0, 2, true},
      {"an empty target too", {}, "**/*", {}, 0, 0, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    fs::create_directories(dir / "src");
    fs::create_directories(dir / "t");
    for (const auto& [path, content] : c.files) write_file(dir / path, content);
    const std::string before = describe_tree(dir / "t");
    const std::string strategy = std::string("+add | +delete | +update") + (c.arguments.empty() ? "" : " | dry-run");
    JobRun run = run_jobs(dir, std::string("src | t | ") + c.rules + " | +add | +delete | +update\n", c.arguments);
    const std::string error = "delete skipped, the source holds no file: src: Error { kind: NotFound, message: "
                              "\"the rules keep no file there; the target's 2 files are kept\" }\n";
    EXPECT_EQ(without_cost(run.run.out), reading + job_header("src", c.source_count, "t", c.target_count, c.rules,
                                                                strategy) +
                                             job_footer(0, 0, 0, 0, c.held ? 1 : 0))
        << c.name;
    EXPECT_EQ(run.run.err, c.held ? error : "") << c.name;
    if (c.held) {
      EXPECT_NE(run.log.find("error\t" + error), std::string::npos) << c.name;
    }
    EXPECT_EQ(describe_tree(dir / "t"), before) << c.name;
  }
}

// An empty mount point, with the disk not mounted on it, reads as an empty
// folder: its backup stays whole.
TEST(EmptySource, AnEmptyMountPointKeepsTheBackup) {
  if (expect_windows() || ::geteuid() != 0) GTEST_SKIP() << "mounts a folder, which needs root on Linux";
  TempDir dir;
  write_file(dir / "disk/photo.jpg", "photo");
  fs::create_directories(dir / "mnt");
  {
    BindMount mounted(dir / "disk", dir / "mnt");
    ASSERT_TRUE(mounted.made);
    JobRun first = run_jobs(dir, "mnt | t | **/* | +add | +delete | +update\n");
    ASSERT_EQ(first.run.err, "");
  }
  ASSERT_TRUE(fs::is_empty(dir / "mnt"));
  JobRun unmounted = run_jobs(dir, "mnt | t | **/* | +add | +delete | +update\n");
  EXPECT_EQ(unmounted.run.err, "delete skipped, the source holds no file: mnt: Error { kind: NotFound, message: "
                               "\"the rules keep no file there; the target's 1 file is kept\" }\n");
  EXPECT_EQ(read_file(dir / "t/photo.jpg"), "photo");
}

}  // namespace
}  // namespace kelvane::testing
