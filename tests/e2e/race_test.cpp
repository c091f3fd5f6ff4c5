// Whole jobs while someone changes the trees under them: a folder swapped
// for a link at a chosen point of a job, two runs of one configuration at
// once, files that grow while they are copied, temporaries that look like
// ours. The job is held between two of its output lines (see RunOptions'
// hold), which is a point between two of its actions. Each case checks that
// nothing outside the job's folders changed and nothing was lost.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "e2e/job_runs.h"
#include "support/system_tool.h"

namespace kelvane::testing {
namespace {

namespace fs = std::filesystem;

const std::string reading = "# Reading jobs from jobs.txt\n";
const std::string link_met = "Error { kind: NotADirectory, message: \"a folder on the way is a symbolic link\" }";

// The output of a job's block up to, not including, its second banner: a
// hold there comes after both scans and before every action.
std::size_t before_actions(const std::string& source, std::size_t source_count, const std::string& target,
                           std::size_t target_count, const std::string& filter, const std::string& strategy) {
  const std::string header = job_header(source, source_count, target, target_count, filter, strategy);
  return reading.size() + header.size() - banner().size() - 1;
}

TEST(Races, AFolderOfTheTargetSwappedForALinkBeforeTheActions) {
  if (expect_windows()) GTEST_SKIP() << "the hold needs the native build; Wine cannot make Windows links";
  // t/a is swapped for a link to a folder only root may write, after the
  // target scan: the update, the delete and its pruning, and the add below
  // it would all have gone through the link.
  TempDir dir;
  write_file(dir / "src/a/settings", "from the source");
  write_file(dir / "src/a/new.txt", "new");
  write_file(dir / "t/a/settings", "old");
  write_file(dir / "t/a/precious", "the target's");
  set_mtime_ns(dir / "t/a/settings", 1000000000);
  write_file(dir / "root-only/settings", "root's own settings");
  write_file(dir / "root-only/precious", "root's precious file");
  ::chmod((dir / "root-only").c_str(), 0700);
  const std::string outside_before = snapshot(dir / "root-only");
  const std::string config = "src | t | **/* | +add | +delete | +update | +replace\n";
  const std::string strategy = "+add | +delete | +update | +replace";
  JobRun run = run_jobs_with(dir, config,
                             {.hold_after_bytes = before_actions("src", 2, "t", 2, "**/*", strategy), .at_hold = [&] {
                                fs::rename(dir / "t/a", dir / "t/moved-away");
                                fs::create_directory_symlink(dir / "root-only", dir / "t/a");
                              }});
  EXPECT_EQ(run.run.status, 0);
  EXPECT_EQ(without_cost(run.run.out), reading + job_header("src", 2, "t", 2, "**/*", strategy) +
                                           job_footer(0, 0, 0, 0, 3));
  EXPECT_EQ(run.run.err, "create dir t/a failed: " + link_met + "\n" +
                             "delete failed on t/a/precious : " + link_met + "\n" +
                             "replace failed on t/a/settings: " + link_met + "\n");
  EXPECT_EQ(snapshot(dir / "root-only"), outside_before);
  EXPECT_EQ(read_file(dir / "t/moved-away/settings"), "old");
  EXPECT_EQ(read_file(dir / "t/moved-away/precious"), "the target's");
}

TEST(Races, AFolderSwappedWhileTheJobWorksInItKeepsTheJobInTheFolderItReached) {
  if (expect_windows()) GTEST_SKIP() << "the hold needs the native build; Wine cannot make Windows links";
  // A large file goes into t/a first; before the next add into t/a, the
  // folder is swapped for a link. The next add lands in the folder the job
  // reached (now moved away), never behind the link.
  TempDir dir;
  write_file(dir / "src/a/1-big", std::string(8 * 1024 * 1024, 'b'));
  write_file(dir / "src/a/2-next", "next");
  fs::create_directories(dir / "t/a");
  fs::create_directories(dir / "root-only");
  ::chmod((dir / "root-only").c_str(), 0700);
  const std::string strategy = "+add";
  // Held at the line of the first add: after its copy, before the next.
  const std::size_t hold = before_actions("src", 2, "t", 0, "**/*", strategy) + banner().size() + 1;
  JobRun run = run_jobs_with(dir, "src | t | **/* | +add\n", {.hold_after_bytes = hold, .at_hold = [&] {
                                                                 fs::rename(dir / "t/a", dir / "t/moved-away");
                                                                 fs::create_directory_symlink(dir / "root-only",
                                                                                              dir / "t/a");
                                                               }});
  EXPECT_EQ(run.run.status, 0);
  EXPECT_EQ(run.run.err, "");
  EXPECT_TRUE(fs::is_empty(dir / "root-only"));
  EXPECT_EQ(names_in(dir / "t/moved-away"), "1-big\n2-next\n");
}

TEST(Races, AFolderOfTheSourceSwappedForALinkBeforeTheCopy) {
  if (expect_windows()) GTEST_SKIP() << "the hold needs the native build; Wine cannot make Windows links";
  // The source's folder is swapped for a link to a folder of secrets after
  // the scan: the copy must not read through it into a target others read.
  TempDir dir;
  write_file(dir / "src/docs/report.txt", "the report");
  write_file(dir / "secrets/report.txt", "root's secret");
  ::chmod((dir / "secrets").c_str(), 0700);
  const std::string strategy = "+add";
  JobRun run = run_jobs_with(dir, "src | t | **/* | +add\n",
                             {.hold_after_bytes = before_actions("src", 1, "t", 0, "**/*", strategy), .at_hold = [&] {
                                fs::rename(dir / "src/docs", dir / "src/docs-moved");
                                fs::create_directory_symlink(dir / "secrets", dir / "src/docs");
                              }});
  EXPECT_EQ(run.run.status, 0);
  EXPECT_EQ(run.run.err, "add failed on t/docs/report.txt: " + link_met + "\n");
  EXPECT_FALSE(fs::exists(dir / "t/docs/report.txt"));
}

TEST(Races, ALinkInTheSourceInPlaceOfAFileIsNotReadThrough) {
  if (expect_windows()) GTEST_SKIP() << "the hold needs the native build; Wine cannot make Windows links";
  TempDir dir;
  write_file(dir / "src/report.txt", "the report");
  write_file(dir / "secret.txt", "root's secret");
  JobRun run = run_jobs_with(dir, "src | t | **/* | +add\n",
                             {.hold_after_bytes = before_actions("src", 1, "t", 0, "**/*", "+add"), .at_hold = [&] {
                                fs::remove(dir / "src/report.txt");
                                fs::create_symlink(dir / "secret.txt", dir / "src/report.txt");
                              }});
  EXPECT_EQ(run.run.err, "add failed on t/report.txt: Error { kind: InvalidInput, message: \"the source is not a "
                         "regular file\" }\n");
  EXPECT_FALSE(fs::exists(dir / "t/report.txt"));
}

// ---------------------------------------------------------------------------

TEST(Races, TwoRunsAtOnceLeaveEveryTargetOldOrNewNeverCut) {
  if (expect_windows()) GTEST_SKIP() << "kills a run midway by signal";
  // Both runs copy one large file over an old copy; one is killed midway.
  // Whatever the order, the target is whole, and the next run leaves no
  // temporary behind. (Two configurations with one job: two runs of one
  // configuration do not run at once.)
  const std::string content_new(96 * 1024 * 1024, 'n');
  for (int round = 0; round < 3; ++round) {
    TempDir dir;
    write_file(dir / "src/big", content_new);
    set_mtime_ns(dir / "src/big", 2000000000000000000);
    write_file(dir / "t/big", "the old copy");
    set_mtime_ns(dir / "t/big", 1000000000000000000);
    write_file(dir / "other.txt", "src | t | **/* | +add | +update\n");
    std::thread killed([&] {
      RunOptions options{.cwd = dir.path(), .arguments = {"other.txt"}, .timeout_seconds = 0.01 + 0.02 * round};
      run_program(options);
    });
    JobRun whole = run_jobs(dir, "src | t | **/* | +add | +update\n");
    killed.join();
    EXPECT_EQ(whole.run.status, 0) << round;
    // The whole run saw the other's copy complete, or made its own.
    EXPECT_TRUE(read_file(dir / "t/big") == content_new) << round;
    JobRun next = run_jobs(dir, "src | t | **/* | +add | +update\n");
    EXPECT_TRUE(read_file(dir / "t/big") == content_new) << round;
    EXPECT_EQ(names_in(dir / "t"), "big\n") << round;
    EXPECT_EQ(next.run.err, "") << round;
  }
}

TEST(Races, NamesLikeTemporariesAreUsersFiles) {
  // What looks like a temporary of older versions is a user's file like any
  // other: copied, kept, never touched by a copy beside it.
  TempDir dir;
  write_file(dir / "src/foo", "foo");
  write_file(dir / "src/.foo.kelvane-tmp", "the user's");
  write_file(dir / "src/report.txt", "report");
  write_file(dir / "t/.report.txt.kelvane-tmp", "the user's too");
  JobRun run = run_jobs(dir, "src | t | !**/*.kelvane-tmp | **/* | +add\nsrc | t2 | **/* | +add\n");
  EXPECT_EQ(run.run.err, "");
  EXPECT_EQ(read_file(dir / "t/.report.txt.kelvane-tmp"), "the user's too");
  EXPECT_EQ(read_file(dir / "t/report.txt"), "report");
  EXPECT_EQ(names_in(dir / "t2"), ".foo.kelvane-tmp\nfoo\nreport.txt\n");
  EXPECT_EQ(read_file(dir / "t2/.foo.kelvane-tmp"), "the user's");
}

TEST(Races, ALongNameIsCopiedWhateverTheTemporarysName) {
  // As long as a name may be: 255 bytes on Linux; under Wine 122 units
  // that make 244 bytes on the Linux side, where a temporary named after
  // the target, 13 units longer, would not fit.
  std::string name;
  if (expect_windows())
    for (int i = 0; i < 122; ++i) name += "\xc3\xa9";
  else
    name.assign(255, 'n');
  TempDir dir;
  write_file(dir / "src" / name, "long");
  JobRun first = run_jobs(dir, "src | t | **/* | +add | +replace\n");
  JobRun second = run_jobs(dir, "src | t | **/* | +add | +replace\n");
  EXPECT_EQ(first.run.err, "");
  EXPECT_EQ(second.run.err, "");
  EXPECT_EQ(without_cost(second.run.out), reading + job_header("src", 1, "t", 1, "**/*", "+add | +replace") +
                                              "replace\t" + joined("t", name) + "\n" + job_footer(0, 0, 0, 1, 0));
  EXPECT_EQ(read_file(dir / "t" / name), "long");
  EXPECT_EQ(names_in(dir / "t"), name + "\n");
}

TEST(Races, AFileGrowingWhileItIsCopiedIsNotPublished) {
  if (expect_windows()) GTEST_SKIP() << "the Windows copy is the system's";
  TempDir dir;
  const fs::path log = dir / "src/app.log";
  write_file(log, std::string(64 * 1024 * 1024, 'a'));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const std::string line(4096, 'b');
    for (int i = 0; !stop && i < 100000; ++i) (void)::write(fd, line.data(), line.size());
    ::close(fd);
  });
  JobRun run = run_jobs(dir, "src | t | **/* | +add\n");
  stop = true;
  writer.join();
  EXPECT_EQ(run.run.status, 0);
  // The copy is no version the file had: nothing is published, the next
  // run tries again, and the line says why.
  EXPECT_EQ(run.run.err, "add not done on t/app.log: Error { kind: Interrupted, message: \"the source changed while it "
                         "was read\" }\n");
  EXPECT_FALSE(kelvane::testing::exists(dir / "t/app.log"));
  JobRun again = run_jobs(dir, "src | t | **/* | +add\n");
  EXPECT_EQ(again.run.err, "");
  EXPECT_EQ(fs::file_size(dir / "t/app.log"), fs::file_size(log));
}

TEST(Races, ASourceRewrittenWhileItIsCopiedWithItsTimePutBackIsCopiedByTheNextRun) {
  if (expect_windows()) GTEST_SKIP() << "holds the run in a system call of the Linux build";
  const std::optional<fs::path> strace = find_tool("strace");
  if (!strace) GTEST_SKIP() << "strace is not installed, which holds the run before it reads the source";
  // strace holds the update for two seconds before it reads a byte; the
  // source is meanwhile rewritten longer and its time put back, as tools
  // that keep a file's time do. A copy then would hold neither version and
  // look current to every later run.
  TempDir dir;
  const std::string before(1 << 20, 'a'), after(2 << 20, 'b');
  write_file(dir / "src/a", before);
  set_mtime_ns(dir / "src/a", 1700000000000000000);
  write_file(dir / "t/a", "the old copy");
  set_mtime_ns(dir / "t/a", 1600000000000000000);
  write_file(dir / "jobs.txt", "src | t | **/* | +update\n");
  const char* sanitizer_options = std::getenv("ASAN_OPTIONS");
  const std::string without_leak_check =
      "ASAN_OPTIONS=" + std::string(sanitizer_options ? sanitizer_options : "") + ":detect_leaks=0";
  RunOutput held;
  std::thread run([&] {
    held = run_program_at(*strace, {.cwd = dir.path(),
                                    .arguments = {"-f", "-qq", "-o", "/dev/null", "-E", without_leak_check, "-e",
                                                  "trace=copy_file_range,sendfile,pread64", "-e",
                                                  "inject=copy_file_range,sendfile,pread64:delay_enter=2000000",
                                                  program_path().string(), "jobs.txt"},
                                    .timeout_seconds = 60});
  });
  // Until the update's temporary is there: the source is open and stamped.
  bool seen = false;
  for (int i = 0; i < 2000 && !seen; ++i) {
    for (const auto& entry : fs::directory_iterator(dir / "t"))
      seen = seen || entry.path().filename().string().rfind(".kelvane.", 0) == 0;
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (seen) {
    write_file(dir / "src/a", after);
    set_mtime_ns(dir / "src/a", 1700000000000000000);
  }
  run.join();
  ASSERT_TRUE(seen) << held.out << held.err;
  EXPECT_EQ(held.status, 0);
  EXPECT_EQ(held.err, "update not done on t/a: Error { kind: Interrupted, message: \"the source changed while it was "
                      "read\" }\n");
  EXPECT_NE(held.out.find("# stat: add 0, delete 0, update 0, replace 0, error 1, "), std::string::npos) << held.out;
  EXPECT_EQ(read_file(dir / "t/a"), "the old copy");
  JobRun next = run_jobs(dir, "src | t | **/* | +update\n");
  EXPECT_EQ(next.run.err, "");
  EXPECT_EQ(without_cost(next.run.out), "# Reading jobs from jobs.txt\n" + job_header("src", 1, "t", 1, "**/*", "+update") +
                                            "update\tt/a\n" + job_footer(0, 0, 1, 0, 0));
  EXPECT_TRUE(read_file(dir / "t/a") == after);
}

TEST(Races, SparseFilesStaySparse) {
  if (expect_windows()) GTEST_SKIP() << "holes are kept by the Linux copy";
  TempDir dir;
  fs::create_directories(dir / "src");
  constexpr off_t size = off_t{1} << 31;  // 2 GiB, 4 KiB of data
  int fd = ::open((dir / "src/disk.img").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const std::string data(4096, 'd');
  ASSERT_EQ(::pwrite(fd, data.data(), data.size(), size / 2), 4096);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
  struct stat st;
  ASSERT_EQ(::stat((dir / "src/disk.img").c_str(), &st), 0);
  if (st.st_blocks * 512 >= size) GTEST_SKIP() << "this file system keeps no holes";
  JobRun run = run_jobs(dir, "src | t | **/* | +add\n");
  EXPECT_EQ(run.run.err, "");
  ASSERT_EQ(::stat((dir / "t/disk.img").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, size);
  EXPECT_LT(st.st_blocks * 512, 1024 * 1024);
}

// ---------------------------------------------------------------------------

TEST(Nesting, ABackupInsideTheTreeItBacksUpIsLeftOutOfItsScan) {
  struct Case { const char* name; const char* source; const char* target; };
  const Case cases[] = {
      {"as written", "s", "s/bk"},
      {"with a trailing separator", "s/", "s/bk/"},
      {"through a link as the root", "s-link", "s/bk"},
      {"the target through a link", "s", "bk-link"},
  };
  for (const Case& c : cases) {
    if (expect_windows() && std::string(c.name).find("link") != std::string::npos) continue;
    TempDir dir;
    write_file(dir / "s/a/doc.txt", "doc");
    fs::create_directories(dir / "s/bk");
    if (!expect_windows()) {
      fs::create_directory_symlink("s", dir / "s-link");
      fs::create_directory_symlink("s/bk", dir / "bk-link");
    }
    const std::string config = std::string(c.source) + " | " + c.target + " | **/* | +add | +delete\n";
    for (int run_number = 0; run_number < 3; ++run_number) {
      JobRun run = run_jobs(dir, config);
      EXPECT_EQ(run.run.err, "") << c.name;
      if (run_number > 0) {
        // The target as written, as every message shows it.
        EXPECT_NE(run.run.out.find("# " + std::string(c.target) + " lies inside the source: left out of the source's scan\n"),
                  std::string::npos)
            << c.name << ": " << run.run.out;
      }
    }
    EXPECT_EQ(describe_tree(dir / "s/bk"), "d a\nf a/doc.txt=doc\n") << c.name;
  }
}

TEST(Nesting, ASourceInsideItsTargetIsNeitherDeletedNorWrittenInto) {
  TempDir dir;
  write_file(dir / "t/src/docs/thesis.txt", "years of work");
  write_file(dir / "t/src/src/x", "a folder named like the source's own");
  write_file(dir / "t/stale.txt", "stale");
  const std::string source_before = describe_tree(dir / "t/src");
  for (const char* config : {"t/src | t | **/* | +add | +delete | +update\n", "t/src/ | t/ | **/* | +delete\n"}) {
    JobRun run = run_jobs(dir, config);
    EXPECT_NE(run.run.out.find(" lies inside the target: left out of the target's scan\n"), std::string::npos)
        << config << run.run.out;
    EXPECT_EQ(describe_tree(dir / "t/src"), source_before) << config;
  }
  EXPECT_FALSE(fs::exists(dir / "t/stale.txt"));
  EXPECT_EQ(read_file(dir / "t/docs/thesis.txt"), "years of work");
}

TEST(Nesting, TheRunsConfigurationAndLogInADeletingTargetAreLeftAlone) {
  TempDir dir;
  write_file(dir / "empty/.keep", "");
  write_file(dir / "other.txt", "goes");
  JobRun run = run_jobs(dir, "empty | . | **/* | +delete\n");
  EXPECT_EQ(run.run.status, 0);
  EXPECT_TRUE(fs::exists(dir / "jobs.txt"));
  EXPECT_TRUE(fs::exists(dir / "jobs.log"));
  EXPECT_FALSE(fs::exists(dir / "other.txt"));
  EXPECT_NE(run.log.find("# left alone: " + joined(".", "jobs.txt") + ", the configuration file being run\n"),
            std::string::npos)
      << run.log;
  EXPECT_NE(run.log.find("# left alone: " + joined(".", "jobs.log") + ", the log of this run\n"), std::string::npos)
      << run.log;
}

// ---------------------------------------------------------------------------

TEST(Privacy, AFolderTheCopyMakesIsNeverWiderThanItsSource) {
  if (expect_windows()) GTEST_SKIP() << "Windows folders take their rights from their parents";
  TempDir dir;
  write_file(dir / "src/.ssh/id_ed25519", "key");
  write_file(dir / "src/public/readme", "hello");
  ::chmod((dir / "src/.ssh").c_str(), 0700);
  ::chmod((dir / "src/public").c_str(), 0755);
  run_jobs(dir, "src | t | **/* | +add\n");
  struct stat st;
  ASSERT_EQ(::stat((dir / "t/.ssh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir / "t/public").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST(Times, FarFromNowBothWays) {
  struct Case { const char* name; std::int64_t source; std::int64_t target; const char* action; };
  const Case cases[] = {
      {"source in 2300, copy in 2020", 10413792000LL, 1577836800, "update"},
      {"source in 2020, copy in 2300", 1577836800, 10413792000LL, nullptr},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir / "src/a", "source");
    write_file(dir / "t/a", "copy");
    const struct timespec source[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(c.source), 0}};
    const struct timespec target[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(c.target), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "src/a").c_str(), source, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "t/a").c_str(), target, 0), 0);
    JobRun run = run_jobs(dir, "src | t | **/* | +update\n");
    EXPECT_EQ(without_cost(run.run.out),
              reading + job_header("src", 1, "t", 1, "**/*", "+update") +
                  (c.action ? std::string(c.action) + "\t" + joined("t", "a") + "\n" : "") +
                  job_footer(0, 0, c.action ? 1 : 0, 0, 0))
        << c.name;
    EXPECT_EQ(read_file(dir / "t/a"), c.action ? "source" : "copy") << c.name;
  }
}

}  // namespace
}  // namespace kelvane::testing
