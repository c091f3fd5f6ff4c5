/*
 * Runs load_jobs against real paths in a temporary folder and compares the jobs, both console
 * streams and, in two tests, the log file with exact text. Simple cases go through load, which
 * flattens one run into an Outcome of three strings. The permission tests run that same load in a
 * child process that first gives up its override of file access, and the strings come back as one
 * NUL-separated result. Other tests build their own RunLog because they also check the log file or
 * make a second run.
 */
#include "jobs/config_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "jobs/config_naming.h"
#include "jobs/default_template.h"
#include "jobs/job_dump.h"
#include "support/child_process.h"
#include "support/recording_console.h"
#include "support/temp_dir.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using testing::dump;
using testing::RecordingConsole;
using testing::TempDir;

// The dump expected once the default template has been written and read back. Its paths hold no
// date placeholders, so the text is the same on whatever day the test runs.
constexpr const char* sample_job = "[D:\\源目录] [E:\\宿目录] rules [!**/.*/**] [**/*] strategy [+add] [-delete] [+update] [+replace]\n";

// Holds the jobs as dump text rather than as Job objects, so a whole result can cross from a child
// process as plain characters.
struct Outcome {
  std::string jobs;
  std::string out;
  std::string err;
};

// No log path is given to RunLog here, so these runs are judged by the console alone.
Outcome load(const fs::path& config) {
  RecordingConsole console;
  RunLog log(console);
  std::vector<Job> jobs = load_jobs(config.string(), log);
  return {dump(jobs), console.out(), console.err()};
}

// For cases where the path must stay missing: the fresh temporary folder is already in the right
// state.
void nothing(const fs::path&) {}

TEST(LoadJobs, Outcomes) {
  struct Case {
    const char* name;
    const char* config;                  // relative to the temporary folder
    void (*prepare)(const fs::path& dir);
    const char* outcome;                 // what follows "# Reading jobs from {}"
    const char* jobs;
    const char* errors;
  };
  // A path that exists but cannot be read as text ends in ", failed: ...", while a missing one
  // that cannot be created ends in ", failed to create it: ...". In the byte-order mark case the
  // line no longer starts with "#", so it is a job whose source is the mark followed by "# a".
  const Case cases[] = {
      {"zero-byte file", "kelvane.txt", [](const fs::path& d) { testing::write_file(d / "kelvane.txt", ""); }, "\n", "",
       ""},
      {"comments only", "kelvane.txt", [](const fs::path& d) { testing::write_file(d / "kelvane.txt", "# a | b\n\n"); },
       "\n", "", ""},
      {"jobs and a bad line", "jobs.txt",
       [](const fs::path& d) { testing::write_file(d / "jobs.txt", "a | b | +add\r\nbad\r\n"); }, "\n",
       "[a] [b] rules strategy [+add]\n", "#  ignore invalid cfg line bad\n"},
      {"byte-order mark kept", "bom.txt",
       [](const fs::path& d) { testing::write_file(d / "bom.txt", "\uFEFF# a | b\n"); }, "\n",
       "[\uFEFF# a] [b] rules strategy\n", ""},
      {"path names a folder", "folder.txt", [](const fs::path& d) { fs::create_directory(d / "folder.txt"); },
       ", failed: Is a directory (os error 21)\n", "", ""},
      {"legacy code page", "gbk.txt",
       [](const fs::path& d) { testing::write_file(d / "gbk.txt", "D:\\\xC4\xE3\xBA\xC3 | E:\\B\n"); },
       ", failed: stream did not contain valid UTF-8\n", "", ""},
      {"folder missing", "absent/kelvane.txt", nothing,
       ", failed to create it: No such file or directory (os error 2)\n", "", ""},
      {"file on the path", "plain/kelvane.txt", [](const fs::path& d) { testing::write_file(d / "plain", "x"); },
       ", failed to create it: Not a directory (os error 20)\n", "", ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    c.prepare(dir.path());
    const fs::path config = dir / c.config;
    Outcome outcome = load(config);
    EXPECT_EQ(outcome.out, "# Reading jobs from " + config.string() + c.outcome) << c.name;
    EXPECT_EQ(outcome.jobs, c.jobs) << c.name;
    EXPECT_EQ(outcome.err, c.errors) << c.name;
  }
}

// Only a missing file may be filled with the template. An empty or undecodable one keeps its
// bytes, and a missing parent folder is not created.
TEST(LoadJobs, UnreadableFilesAreLeftAlone) {
  TempDir dir;
  const fs::path zero = dir / "zero.txt";
  const fs::path gbk = dir / "gbk.txt";
  testing::write_file(zero, "");
  testing::write_file(gbk, "\xC4\xE3");
  load(zero);
  load(gbk);
  EXPECT_EQ(testing::read_file(zero), "");
  EXPECT_EQ(testing::read_file(gbk), "\xC4\xE3");
  EXPECT_FALSE(testing::exists(dir / "absent"));
  load(dir / "absent" / "kelvane.txt");
  EXPECT_FALSE(testing::exists(dir / "absent"));
}

TEST(LoadJobs, MissingFileGetsTheTemplateAndIsReadNextTime) {
  TempDir dir;
  const fs::path config = dir / "kelvane.txt";
  const fs::path log_file = dir / "kelvane.log";
  RecordingConsole console;
  {
    // The inner block destroys the RunLog before the log file is read below, and lets the second
    // run open the same path afresh.
    RunLog log(log_path_for(config.string()), console);
    // The run that writes the template returns no jobs, so the sample job is not carried out
    // before the user has edited it.
    EXPECT_EQ(load_jobs(config.string(), log).size(), 0u);
  }
  const std::string first = "# Reading jobs from " + config.string() + ", is empty, please config it first.\n";
  EXPECT_EQ(console.out(), first);
  EXPECT_EQ(testing::read_file(log_file), first);
  EXPECT_EQ(testing::read_file(config), default_template);

  console.clear();
  std::vector<Job> jobs;
  {
    RunLog log(log_path_for(config.string()), console);
    jobs = load_jobs(config.string(), log);
  }
  const std::string second = "# Reading jobs from " + config.string() + "\n";
  EXPECT_EQ(dump(jobs), sample_job);
  EXPECT_EQ(console.out(), second);
  EXPECT_EQ(console.err(), "");
  // Equal to the second message alone: a new run replaces the earlier log instead of appending to
  // it.
  EXPECT_EQ(testing::read_file(log_file), second);
  EXPECT_EQ(testing::read_file(config), default_template);
}

TEST(LoadJobs, ErrorsReachTheLogWithTheirPrefix) {
  TempDir dir;
  const fs::path config = dir / "jobs.txt";
  // One line of each kind: "x" has no bar and is ignored, "a | b" is a valid job, and "s | %Q"
  // fails because placeholders are case-sensitive and just the lower-case %q is known.
  testing::write_file(config, "x\na | b\ns | %Q\n");
  RecordingConsole console;
  {
    RunLog log(log_path_for(config.string()), console);
    load_jobs(config.string(), log);
  }
  const std::string reading = "# Reading jobs from " + config.string() + "\n";
  EXPECT_EQ(console.out(), reading);
  EXPECT_EQ(console.err(),
            "#  ignore invalid cfg line x\n"
            "Fail to parse job line \"s | %Q\", invalid %Q, only support %Y%m%d%H%M%S%q\n");
  // The log file gathers both streams in the order they were written. The "error\t" prefix appears
  // there but not on the console.
  EXPECT_EQ(testing::read_file(dir / "jobs.log"),
            reading +
                "error\t#  ignore invalid cfg line x\n"
                "error\tFail to parse job line \"s | %Q\", invalid %Q, only support %Y%m%d%H%M%S%q\n");
}

// Whether permissions stop this process at all (they do not for root).
bool permissions_apply(const fs::path& dir) {
  // Opening for writing must create the file, so the stream fails exactly when the folder refuses
  // new entries.
  std::ofstream probe(dir / "probe");
  return !probe;
}

// load in a child process that has given up root's power over permission
// bits, so that they bite also where the tests run as root. None when they
// still do not apply there (bits_bite says whether they do).
std::optional<Outcome> load_under_permissions(const fs::path& config, const std::function<bool()>& bits_bite) {
  // Privileges are dropped inside the child, so the parent keeps its own for the later checks and
  // for cleaning up.
  const std::string result = testing::in_child([&] {
    testing::drop_file_access_override();
    if (!bits_bite()) return std::string("skip");
    Outcome outcome = load(config);
    // Two NULs separate the three texts, which works as long as none of them holds a NUL itself.
    // The bare word "skip" has none, so it cannot be mistaken for a packed outcome.
    return outcome.jobs + '\0' + outcome.out + '\0' + outcome.err;
  });
  if (result == "skip") return std::nullopt;
  const std::size_t first = result.find('\0');
  // When no first NUL exists, npos is passed on, since npos + 1 would wrap to 0 and search from
  // the start.
  const std::size_t second = first == std::string::npos ? first : result.find('\0', first + 1);
  // Whatever else the child said shows as its output.
  if (second == std::string::npos) return Outcome{"", result, ""};
  // With empty jobs and n characters of output, first is 0 and second is n + 1, so the middle part
  // has length n.
  return Outcome{result.substr(0, first), result.substr(first + 1, second - first - 1), result.substr(second + 1)};
}

TEST(LoadJobs, FolderNotWritable) {
  TempDir dir;
  const fs::path locked = dir / "locked";
  fs::create_directory(locked);
  // Read and execute still let the folder be entered and searched, so the configuration is found
  // to be missing and it is the creation that fails.
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  const fs::path config = locked / "kelvane.txt";
  std::optional<Outcome> outcome = load_under_permissions(config, [&] { return permissions_apply(locked); });
  if (!outcome) GTEST_SKIP() << "permissions do not apply to this user";
  EXPECT_EQ(outcome->out, "# Reading jobs from " + config.string() + ", failed to create it: Permission denied (os error 13)\n");
  EXPECT_EQ(outcome->jobs, "");
  EXPECT_FALSE(testing::exists(config));
}

TEST(LoadJobs, FileNotReadable) {
  TempDir dir;
  const fs::path config = dir / "kelvane.txt";
  testing::write_file(config, "a | b\n");
  fs::permissions(config, fs::perms::none);
  // The probe opens the file for reading, as the bits under test are those of the file and not of
  // its folder.
  std::optional<Outcome> outcome = load_under_permissions(config, [&] {
    std::ifstream probe(config);
    return !probe;
  });
  if (!outcome) GTEST_SKIP() << "permissions do not apply to this user";
  EXPECT_EQ(outcome->out, "# Reading jobs from " + config.string() + ", failed: Permission denied (os error 13)\n");
  EXPECT_EQ(outcome->jobs, "");
  // Without read permission restored, a parent that is not root could not check that the content
  // is unchanged.
  fs::permissions(config, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(testing::read_file(config), "a | b\n");
}

}  // namespace
}  // namespace kelvane
