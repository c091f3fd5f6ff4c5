// The program's command line, run cycle and output, run as a user would.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/program_run.h"
#include "support/temp_dir.h"

namespace kelvane::testing {
namespace {

namespace fs = std::filesystem;

// The template's exact size in bytes. Two tests compare a freshly written configuration with it,
// so an edit to the template needs a new number here. Windows is held to the same number, so line
// endings must not differ between platforms.
constexpr std::size_t template_size = 4395;
const std::string empty_notice = ", is empty, please config it first.";

TEST(Driver, NoArgumentsUsesTheConfigurationNamedAfterTheProgram) {
  TempDir dir;
  // The program's own stem decides: a copy named "kelvane" (or kelvane.exe) reads kelvane.txt.
  fs::path copy = dir / (expect_windows() ? "kelvane.exe" : "kelvane");
  fs::copy_file(program_path(), copy);
  RunOutput run = run_program_at(copy, {.cwd = dir.path(), .argument0 = "kelvane"});
  EXPECT_EQ(run.status, 0);
  const std::string line = "# Reading jobs from kelvane.txt" + empty_notice + "\n";
  EXPECT_EQ(run.out, line);
  EXPECT_EQ(run.err, "");
  // The log gets the same bytes as standard output, without a prefix; error lines do get one, as
  // the test that names one configuration twice shows.
  EXPECT_EQ(read_file(dir / "kelvane.log"), line);
  EXPECT_EQ(read_file(dir / "kelvane.txt").size(), template_size);
}

TEST(Driver, CopiesUnderOtherNamesUseTheirOwnConfiguration) {
  TempDir dir;
  // Both copies run in one folder, so each must find its own files there. "my.tool.exe" gives
  // "my.tool.txt" and "my.tool.log": the last extension is dropped, not everything after the first
  // dot.
  for (const char* name : {"A", "my.tool"}) {
    fs::path copy = dir / (std::string(name) + ".exe");
    fs::copy_file(program_path(), copy);
    RunOutput run = run_program_at(copy, {.cwd = dir.path(), .argument0 = std::string(name) + ".exe"});
    EXPECT_EQ(run.status, 0) << name;
    EXPECT_EQ(run.out, "# Reading jobs from " + std::string(name) + ".txt" + empty_notice + "\n") << name;
    EXPECT_TRUE(kelvane::testing::exists(dir / (std::string(name) + ".log"))) << name;
  }
}

TEST(Driver, NamedConfigurationsRunInOrderAndReplaceTheDefault) {
  TempDir dir;
  // An empty file that exists is read as it is: the output below lacks empty_notice, which belongs
  // to a configuration that was missing.
  write_file(dir / "B.txt", "");
  write_file(dir / "X.TXT", "# only a comment\n");
  write_file(dir / "mytxt", "");
  RunOutput run = run_program({.cwd = dir.path(), .arguments = {"B.txt", "X.TXT", "mytxt"}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "# Reading jobs from B.txt\n"
            "# Reading jobs from X.TXT\n"
            "# Reading jobs from mytxt\n");
  // The log's name replaces the extension whatever its case (X.TXT gives X.log); mytxt has no
  // extension, so .log is appended.
  EXPECT_EQ(read_file(dir / "B.log"), "# Reading jobs from B.txt\n");
  EXPECT_EQ(read_file(dir / "X.log"), "# Reading jobs from X.TXT\n");
  EXPECT_EQ(read_file(dir / "mytxt.log"), "# Reading jobs from mytxt\n");
  EXPECT_FALSE(kelvane::testing::exists(dir / "kelvane.txt"));
}

TEST(Driver, SameConfigurationTwiceLeavesOnlyTheSecondRunInItsLog) {
  TempDir dir;
  write_file(dir / "jobs.txt", "only one field\n");
  RunOutput run = run_program({.cwd = dir.path(), .arguments = {"jobs.txt", "jobs.txt"}});
  const std::string reading = "# Reading jobs from jobs.txt\n";
  const std::string error = "#  ignore invalid cfg line only one field\n";
  EXPECT_EQ(run.out, reading + reading);
  EXPECT_EQ(run.err, error + error);
  // The second run starts the log afresh, so one pair of lines is left while the console shows
  // two. The log marks error lines with "error" and a tab; standard error gets them bare.
  EXPECT_EQ(read_file(dir / "jobs.log"), reading + "error\t" + error);
}

TEST(Driver, PauseWaitsForOneLineOfInput) {
  struct Case { std::vector<std::string> arguments; std::optional<std::string> input; };
  // The rows also show that case and surrounding blanks do not matter, and that the switch given
  // twice still prompts once.
  const Case cases[] = {
      {{"jobs.txt", "-pause"}, std::nullopt},            // standard input at its end
      {{"jobs.txt", " -PAUSE "}, std::string("hello\n")},
      {{"jobs.txt", "-Pause", "-pause"}, std::string("\n")},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir / "jobs.txt", "");
    RunOutput run = run_program({.cwd = dir.path(), .arguments = c.arguments, .stdin_bytes = c.input});
    EXPECT_EQ(run.status, 0) << c.arguments[1];
    EXPECT_EQ(run.out, "# Reading jobs from jobs.txt\nPress enter exit\n") << c.arguments[1];
    EXPECT_EQ(read_file(dir / "jobs.log"), "# Reading jobs from jobs.txt\n") << c.arguments[1];
  }
}

TEST(Driver, WithoutPauseSwitchNoPrompt) {
  TempDir dir;
  write_file(dir / "jobs.txt", "");
  // Look-alikes of -pause ("-pause-", "pause") are refused: see arguments_test.
  RunOutput run = run_program({.cwd = dir.path(), .arguments = {"jobs.txt", "60", "0"}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "# Reading jobs from jobs.txt\n");
}

TEST(Driver, RepeatModeNoticeGoesToStandardOutputOnly) {
  TempDir dir;
  write_file(dir / "jobs.txt", "");
  // Repeat mode never ends by itself and ignores -pause; the run is stopped from outside.
  RunOutput run = run_program(
      {.cwd = dir.path(), .arguments = {"jobs.txt", "60", "+1", "-pause"}, .timeout_seconds = 2.6});
  // Rounds start at about 0, 1 and 2 seconds, so the limit of 2.6 seconds leaves some slack for
  // the two rounds compared here. A third may or may not be complete, which is why just the
  // beginning of the output is compared.
  const std::string reading = "# Reading jobs from jobs.txt\n";
  const std::string notice = "#wait 1 seconds\n";
  ASSERT_GE(run.out.size(), 2 * (reading.size() + notice.size())) << run.out;
  EXPECT_EQ(run.out.substr(0, 2 * (reading.size() + notice.size())), reading + notice + reading + notice);
  EXPECT_EQ(run.out.find("Press enter exit"), std::string::npos);
  // Each round starts the log anew and the notice is not logged, so one reading line is left
  // however many rounds ran.
  EXPECT_EQ(read_file(dir / "jobs.log"), reading);
}

TEST(Driver, LogThatCannotBeCreatedChangesNothingOnTheConsole) {
  TempDir dir;
  write_file(dir / "jobs.txt", "a line without fields\n");
  // A folder under the log's name makes creating the log fail even for a user whom permissions do
  // not stop.
  fs::create_directory(dir / "jobs.log");
  RunOutput run = run_program({.cwd = dir.path(), .arguments = {"jobs.txt"}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "# Reading jobs from jobs.txt\n");
  EXPECT_EQ(run.err, "#  ignore invalid cfg line a line without fields\n");
  EXPECT_TRUE(fs::is_directory(dir / "jobs.log"));
}

TEST(Driver, MissingConfigurationGetsTheTemplateAndTheNextRunReadsIt) {
  TempDir dir;
  RunOutput first = run_program({.cwd = dir.path(), .arguments = {"new.txt"}});
  // A missing file named on the command line is treated like the missing default: same notice,
  // same template.
  EXPECT_EQ(first.out, "# Reading jobs from new.txt" + empty_notice + "\n");
  EXPECT_EQ(read_file(dir / "new.txt").size(), template_size);
  EXPECT_EQ(read_file(dir / "new.log"), first.out);
}

}  // namespace
}  // namespace kelvane::testing
