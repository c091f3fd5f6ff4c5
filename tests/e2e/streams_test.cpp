// Whole runs started the ways cron, systemd and shell pipelines start them:
// with a standard stream closed, under a file size limit, with an output
// nobody reads; and names whose line breaks must not make lines of their
// own in the report that scripts read line by line.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/job_runs.h"

namespace kelvane::testing {
namespace {

namespace fs = std::filesystem;

const std::string reading = "# Reading jobs from jobs.txt\n";
const std::string replacement = "\uFFFD";

// How many of the text's lines start with prefix.
std::size_t lines_starting_with(const std::string& text, const std::string& prefix) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    if (text.compare(pos, prefix.size(), prefix) == 0) ++count;
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return count;
}

TEST(Streams, ClosedStandardStreamIsNeverTakenByTheLog) {
  if (expect_windows()) GTEST_SKIP() << "Windows has no numbered descriptors for a file to take";
  struct Case {
    int fd;
    const char* name;
    std::vector<std::string> extra;  // after jobs.txt
  };
  // -pause reads standard input: closed, it ends the wait at once.
  const Case cases[] = {
      {0, "standard input", {"-pause"}},
      {1, "standard output", {}},
      {2, "standard error", {}},
  };
  // The bad line gives an error line, the job some action lines: each kind
  // must reach the log once.
  const std::string config = "not a job\nsrc | dst | **/* | +add\n";
  const std::string error = "#  ignore invalid cfg line not a job";
  const std::string job = job_header("src", 2, "dst", 0, "**/*", "+add") + "add\t" + joined("dst", "a.txt") + "\n" +
                          "add\t" + joined("dst", "b.txt") + "\n" + job_footer(2, 0, 0, 0, 0);
  const std::string log = reading + "error\t" + error + "\n" + job;
  const std::string console_out = reading + job;
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir / "src/a.txt", "a");
    write_file(dir / "src/b.txt", "b");
    JobRun run = run_jobs_with(dir, config, {.arguments = c.extra, .closed_streams = {c.fd}});
    EXPECT_EQ(run.run.status, 0) << c.name;
    EXPECT_EQ(first_difference(without_cost(run.log), log), "") << c.name;
    EXPECT_EQ(without_cost(run.run.out), c.fd == 1 ? "" : console_out + (c.fd == 0 ? "Press enter exit\n" : ""))
        << c.name;
    EXPECT_EQ(run.run.err, c.fd == 2 ? "" : error + "\n") << c.name;
    EXPECT_EQ(describe_tree(dir / "dst"), "f a.txt=a\nf b.txt=b\n") << c.name;
    EXPECT_EQ(names_in(dir.path()), "dst\njobs.log\njobs.txt\nsrc\n") << c.name;
  }
}

TEST(Streams, FileSizeLimitFailsTheCopyAndTheRunGoesOn) {
  if (expect_windows()) GTEST_SKIP() << "Windows has no file size limit of this kind and no SIGXFSZ";
  TempDir dir;
  write_file(dir / "src1/big.bin", std::string(256 * 1024, 'B'));
  write_file(dir / "src1/small.txt", "small");
  write_file(dir / "src2/c.txt", "c");
  const std::string config = "src1 | dst1 | **/* | +add\nsrc2 | dst2 | **/* | +add\n";
  const std::string failure = "add failed on " + joined("dst1", "big.bin") +
                              ": Os { code: 27, kind: FileTooLarge, message: \"File too large\" }";
  const std::string first_header = job_header("src1", 2, "dst1", 0, "**/*", "+add");
  const std::string first_rest = "add\t" + joined("dst1", "small.txt") + "\n" + job_footer(1, 0, 0, 0, 1);
  const std::string second = job_header("src2", 1, "dst2", 0, "**/*", "+add") + "add\t" + joined("dst2", "c.txt") +
                             "\n" + job_footer(1, 0, 0, 0, 0);

  // Far above the log's size, far below the big file's.
  JobRun run = run_jobs_with(dir, config, {.file_size_limit = 64 * 1024});
  EXPECT_EQ(run.run.status, 0);
  EXPECT_EQ(first_difference(without_cost(run.log), reading + first_header + "error\t" + failure + "\n" + first_rest +
                                                        second),
            "");
  EXPECT_EQ(without_cost(run.run.out), reading + first_header + first_rest + second);
  EXPECT_EQ(run.run.err, failure + "\n");
  // Neither the file cut off nor its temporary stays in the target.
  EXPECT_EQ(names_in(dir / "dst1"), "small.txt\n");
  EXPECT_EQ(describe_tree(dir / "dst2"), "f c.txt=c\n");
}

TEST(Streams, OutputNobodyReadsStopsNeitherTheJobsNorTheLog) {
  if (expect_windows()) GTEST_SKIP() << "Windows has no SIGPIPE";
  TempDir dir;
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) write_file(dir / "src" / name, name);
  write_file(dir / "first.txt", "src | dst1 | **/* | +add\n");
  write_file(dir / "second.txt", "src | dst2 | **/* | +add\n");
  RunOutput run = run_program({.cwd = dir.path(), .arguments = {"first.txt", "second.txt"}, .stdout_unread = true});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  // The second file's jobs run too, after the first file's output was lost.
  for (const char* which : {"first", "second"}) {
    const std::string target = std::string("dst") + (which == std::string("first") ? "1" : "2");
    const std::string expected = "# Reading jobs from " + std::string(which) + ".txt\n" +
                                 job_header("src", 3, target, 0, "**/*", "+add") + "add\t" + joined(target, "a.txt") +
                                 "\n" + "add\t" + joined(target, "b.txt") + "\n" + "add\t" + joined(target, "c.txt") +
                                 "\n" + job_footer(3, 0, 0, 0, 0);
    EXPECT_EQ(first_difference(without_cost(read_file(dir / (std::string(which) + ".log"))), expected), "") << which;
    EXPECT_EQ(describe_tree(dir / target), "f a.txt=a.txt\nf b.txt=b.txt\nf c.txt=c.txt\n") << which;
  }
}

TEST(Streams, LineBreaksInNamesShowAsReplacementCharacters) {
  if (expect_windows()) GTEST_SKIP() << "names with line breaks cannot exist on Windows";
  struct Name {
    std::string real;
    std::string shown;
  };
  const std::string forged_stat = "# stat: add 9, delete 9, update 9, replace 9, error 9, cost 1s";
  // In the order the job takes them.
  const Name names[] = {
      {"a\nerror\tforged.txt", "a" + replacement + "error\tforged.txt"},
      {"b\n" + forged_stat, "b" + replacement + forged_stat},
      {"c\rreturn\r\n.txt", "c" + replacement + "return" + replacement + replacement + ".txt"},
  };
  TempDir dir;
  for (const Name& name : names) write_file(dir / "src" / name.real, "content of " + name.real);
  // The rules judge the real names: were they judged as shown, the first
  // rule would leave every one of these files out.
  const std::string rules = "!**/*" + replacement + "* | **/*";
  const std::string config = "src | dst | " + rules + " | +add\n";
  std::string adds;
  for (const Name& name : names) adds += "add\t" + joined("dst", name.shown) + "\n";
  const std::string expected =
      reading + job_header("src", 3, "dst", 0, rules, "+add") + adds + job_footer(3, 0, 0, 0, 0);

  JobRun run = run_jobs(dir, config);
  EXPECT_EQ(run.run.status, 0);
  // without_cost also rewrites the forged counter line's figure, on both sides alike.
  EXPECT_EQ(first_difference(without_cost(run.log), without_cost(expected)), "");
  EXPECT_EQ(first_difference(without_cost(run.run.out), without_cost(expected)), "");
  EXPECT_EQ(run.run.err, "");
  EXPECT_EQ(lines_starting_with(run.log, "# stat:"), 1u);
  EXPECT_EQ(lines_starting_with(run.log, "error\t"), 0u);
  std::size_t copied = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir / "dst")) ++copied;
  EXPECT_EQ(copied, 3u);
  for (const Name& name : names) {
    ASSERT_TRUE(kelvane::testing::exists(dir / "dst" / name.real)) << name.shown;
    EXPECT_EQ(read_file(dir / "dst" / name.real), "content of " + name.real) << name.shown;
  }
}

TEST(Streams, LineBreaksInTheConfigurationNameShowAsReplacementCharacters) {
  if (expect_windows()) GTEST_SKIP() << "names with line breaks cannot exist on Windows";
  TempDir dir;
  write_file(dir / "src/a.txt", "a");
  write_file(dir / "jobs\nerror\tforged.txt", "src | dst | **/* | +add\n");
  RunOutput run = run_program({.cwd = dir.path(), .arguments = {"jobs\nerror\tforged.txt"}});
  const std::string expected = "# Reading jobs from jobs" + replacement + "error\tforged.txt\n" +
                               job_header("src", 1, "dst", 0, "**/*", "+add") + "add\t" + joined("dst", "a.txt") +
                               "\n" + job_footer(1, 0, 0, 0, 0);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(without_cost(run.out), expected);
  EXPECT_EQ(run.err, "");
  // The log lies beside the file under its real name.
  EXPECT_EQ(without_cost(read_file(dir / "jobs\nerror\tforged.log")), expected);
  EXPECT_EQ(describe_tree(dir / "dst"), "f a.txt=a\n");
}

}  // namespace
}  // namespace kelvane::testing
