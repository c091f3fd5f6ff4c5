// kelvane-explain run as a user would, side by side with kelvane itself: it
// must say what kelvane does, print kelvane's own messages, and change
// nothing on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <stdexcept>

#include "support/program_run.h"
#include "support/temp_dir.h"

namespace kelvane::testing {
namespace {

namespace fs = std::filesystem;

// KELVANE_EXPLAIN_PROGRAM, or kelvane-explain beside the program the other
// end-to-end cases run.
fs::path explain_program() {
  const char* given = std::getenv("KELVANE_EXPLAIN_PROGRAM");
  fs::path path = given && *given ? fs::path(given)
                                  : program_path().parent_path() /
                                        (expect_windows() ? "kelvane-explain.exe" : "kelvane-explain");
  if (!fs::exists(path)) throw std::runtime_error("kelvane-explain not found at " + path.string());
  return fs::absolute(path);
}

RunOutput explain(const fs::path& cwd, std::vector<std::string> arguments) {
  return run_program_at(explain_program(), {.cwd = cwd, .arguments = std::move(arguments)});
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Explain, VersionAndHelp) {
  TempDir dir;
  RunOutput version = explain(dir.path(), {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "kelvane-explain " KELVANE_VERSION "\n");
  RunOutput help = explain(dir.path(), {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.substr(0, 65), "Usage: kelvane-explain [--strict] [--quiet] CONFIG.txt [PATH...]\n");
  EXPECT_NE(help.out.find("\nExit status: "), std::string::npos);
  RunOutput wrong = explain(dir.path(), {});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_EQ(wrong.out, "");
  EXPECT_NE(wrong.err, "");
}

TEST(Explain, OutputNobodyReadsLeavesTheExitStatus) {
  if (expect_windows()) GTEST_SKIP() << "Windows has no SIGPIPE";
  // As in "kelvane-explain jobs.txt | true": the report is lost, the
  // status still tells what was found.
  struct Case { const char* config; int status; };
  const Case cases[] = {
      {"src | dst | **/* | +add\n", 0},
      {"bad\n", 2},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir / "jobs.txt", c.config);
    write_file(dir / "src/a.txt", "a");
    RunOutput run =
        run_program_at(explain_program(), {.cwd = dir.path(), .arguments = {"jobs.txt"}, .stdout_unread = true});
    EXPECT_EQ(run.status, c.status) << c.config;
    EXPECT_EQ(run.err, "") << c.config;
  }
}

TEST(Explain, ChangesNothingOnDisk) {
  // kelvane writes the template where the file is missing and a log beside
  // it; kelvane-explain writes neither.
  TempDir dir;
  RunOutput missing = explain(dir.path(), {"jobs.txt"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(describe_tree(dir.path()), "");
  write_file(dir / "jobs.txt", "src | dst | **/* | +add | +delete\n");
  write_file(dir / "src/a.txt", "a");
  const std::string before = describe_tree(dir.path());
  RunOutput clean = explain(dir.path(), {"jobs.txt", "a.txt"});
  EXPECT_EQ(clean.status, 0) << clean.out;
  EXPECT_EQ(describe_tree(dir.path()), before);
}

TEST(Explain, TheTemplateKelvaneWrites) {
  TempDir dir;
  RunOutput first = run_program({.cwd = dir.path(), .arguments = {"kelvane.txt"}});
  ASSERT_EQ(first.status, 0);
  RunOutput run = explain(dir.path(), {"kelvane.txt", ".git/config", "docs/a.txt", ".gitignore", "a/.svn/entries"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.out.find("\nline 66: job\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\n  options: none on the line, so those of the macro default\n"), std::string::npos);
  EXPECT_NE(run.out.find("\n    1. ignore \"!**/.*/**\" (from default > ignore_dir)\n"
                         "    2. keep \"**/*\" (from default > accept_file)\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\n  strategy: add on, delete off, update on, replace on, dry-run off\n"), std::string::npos);
  EXPECT_NE(run.out.find("\n  paths:\n"
                         "    \".git/config\": ignored by rule 1 \"!**/.*/**\"\n"
                         "    \"docs/a.txt\": kept by rule 2 \"**/*\"\n"
                         "    \".gitignore\": kept by rule 2 \"**/*\"\n"
                         "    \"a/.svn/entries\": ignored by rule 1 \"!**/.*/**\"\n"),
            std::string::npos)
      << run.out;
  // The sample job's source is a folder to fill in, which is not there.
  EXPECT_NE(run.out.find("\n  error: the source \"D:\\源目录\" does not exist, so kelvane copies nothing from it: "
                         "Os { code: "),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\n1 job, 1 error, "), std::string::npos) << run.out;
  EXPECT_EQ(explain(dir.path(), {"--strict", "-q", "kelvane.txt"}).status, 2);
}

TEST(Explain, SaysWhichFilesKelvaneCopies) {
  TempDir dir;
  const std::vector<std::string> files = {".git/config",          ".gitignore",           "a/.svn/entries",
                                          "target/release/app.exe", "target/debug/app.exe", "target/release/sub/app.exe",
                                          "src/main.rs",          "README.md",            "docs/guide.txt",
                                          "docs/x/y.bin",         "notes.txt",            "中文/说明.md"};
  for (const std::string& file : files) write_file(dir / "src" / file, "x");
  write_file(dir / "jobs.txt",
             "rules = !**/.*/** | **/target/release/*.exe | !**/target/** | **/*.{rs,md} | docs/**\n"
             "src | dst | rules | +add | dry-run\n");

  RunOutput run = run_program({.cwd = dir.path(), .arguments = {"jobs.txt"}});
  ASSERT_EQ(run.status, 0) << run.err;
  std::set<std::string> copied;
  for (std::string line : lines_of(run.out)) {
    if (line.rfind("add\t", 0) != 0) continue;
    std::replace(line.begin(), line.end(), '\\', '/');
    copied.insert(line.substr(std::string("add\tdst/").size()));
  }

  std::vector<std::string> arguments = {"jobs.txt"};
  arguments.insert(arguments.end(), files.begin(), files.end());
  RunOutput explained = explain(dir.path(), arguments);
  EXPECT_EQ(explained.status, 0) << explained.out;
  std::set<std::string> kept;
  std::string verdicts;
  for (const std::string& line : lines_of(explained.out)) {
    if (line.rfind("    \"", 0) != 0 || line.find("\": ") == std::string::npos) continue;
    verdicts += line + "\n";
    std::size_t end = line.find("\": ");
    if (line.find("\": kept by rule ") != std::string::npos) kept.insert(line.substr(5, end - 5));
  }
  EXPECT_EQ(kept, copied);
  EXPECT_EQ(verdicts,
            "    \".git/config\": ignored by rule 1 \"!**/.*/**\"\n"
            "    \".gitignore\": left out, no rule matches\n"
            "    \"a/.svn/entries\": ignored by rule 1 \"!**/.*/**\"\n"
            "    \"target/release/app.exe\": kept by rule 2 \"**/target/release/*.exe\"\n"
            "    \"target/debug/app.exe\": ignored by rule 3 \"!**/target/**\"\n"
            "    \"target/release/sub/app.exe\": ignored by rule 3 \"!**/target/**\"\n"
            "    \"src/main.rs\": kept by rule 4 \"**/*.{rs,md}\"\n"
            "    \"README.md\": kept by rule 4 \"**/*.{rs,md}\"\n"
            "    \"docs/guide.txt\": kept by rule 5 \"docs/**\"\n"
            "    \"docs/x/y.bin\": kept by rule 5 \"docs/**\"\n"
            "    \"notes.txt\": left out, no rule matches\n"
            "    \"中文/说明.md\": kept by rule 4 \"**/*.{rs,md}\"\n");
}

TEST(Explain, PrintsTheMessagesKelvanePrints) {
  TempDir dir;
  write_file(dir / "jobs.txt",
             "only one field\n"
             "s | t%Q\n"
             "src | dst | **/* | +add\n"
             "src | dst | !**/{a,b | +add\n");
  write_file(dir / "src/a.txt", "a");
  RunOutput run = run_program({.cwd = dir.path(), .arguments = {"jobs.txt"}});
  EXPECT_EQ(run.status, 101);
  std::vector<std::string> errors = lines_of(run.err);
  ASSERT_GE(errors.size(), 3u) << run.err;

  RunOutput explained = explain(dir.path(), {"--quiet", "jobs.txt"});
  EXPECT_EQ(explained.status, 2);
  // Of the job that runs, only its relative folders are worth a word.
  std::string rules_only;
  for (const std::string& line : lines_of(explained.out))
    if (line.find(" is a relative path: ") == std::string::npos) rules_only += line + "\n";
  EXPECT_EQ(rules_only,
            "jobs.txt:1: error: kelvane skips this line and prints: " + errors[0] + "\n" +
                "jobs.txt:2: error: kelvane skips this line and prints: " + errors[1] + "\n" +
                "jobs.txt:4: error: rule 1 \"!**/{a,b\" is no valid pattern; kelvane prints: " + errors[2] + "\n" +
                "jobs.txt:4: error: kelvane stops at this job with exit status 101: neither it nor any job after it "
                "runs, in this file or in the files named after it\n");
  EXPECT_EQ(errors[2],
            "Invalid glob pattern: !**/{a,b, error parsing glob '**/{a,b': unclosed alternate group; missing '}' "
            "(maybe escape '{' with '[{]'?), exit");
}

TEST(Explain, AFileKelvaneCannotRead) {
  TempDir dir;
  fs::create_directory(dir / "folder.txt");
  RunOutput run = run_program({.cwd = dir.path(), .arguments = {"folder.txt"}});
  RunOutput explained = explain(dir.path(), {"-q", "folder.txt"});
  EXPECT_EQ(explained.status, 2);
  EXPECT_EQ(explained.out,
            "folder.txt: error: kelvane cannot read the file and runs none of its jobs; it prints: " + run.out);
}

}  // namespace
}  // namespace kelvane::testing
