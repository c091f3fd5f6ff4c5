// The command line as a user gets it wrong: every argument kelvane does not
// take stops it before it reads or writes anything, and --help and
// --version answer without touching the folder they are asked in.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/temp_dir.h"

namespace kelvane::testing {
namespace {

// Builds the complete stderr line for one refused argument, newline included, so the tests compare
// whole output and not fragments. A null meant drops the hint: refusal("60s", "60") ends in
// "--version; did you mean 60?", while refusal("notes", nullptr) ends right after "--version".
std::string refusal(const std::string& argument, const char* meant) {
  std::string line = "kelvane: unknown argument \"" + argument +
                     "\": kelvane takes configuration files (names ending in txt), a repeat interval in "
                     "seconds, -pause, -dry-run, --help and --version";
  if (meant) line += std::string("; did you mean ") + meant + "?";
  return line + "\n";
}

struct Refused {
  const char* argument;
  const char* meant;  // the near miss named, if any
};

// Near misses carry the accepted spelling they are expected to suggest; the entries with nullptr
// must be refused without a suggestion.
constexpr Refused refused[] = {
    {"--dry-run", "-dry-run"}, {"-n", "-dry-run"},  {"--dryrun", "-dry-run"}, {"-Dry-Run", "-dry-run"},
    {"dry-run", "-dry-run"},   {"--pause", "-pause"}, {"-pause-", "-pause"},   {"pause", "-pause"},
    {"60s", "60"},             {"-help", "--help"},  {"-v", "--version"},     {"backup.conf", nullptr},
    {"notes", nullptr},        {"-5", nullptr},      {"", nullptr},
};

TEST(Arguments, EveryRefusedArgumentLeavesTheTargetAndTheFolderAlone) {
  for (const Refused& r : refused) {
    TempDir dir;
    write_file(dir / "src/new.txt", "new");
    write_file(dir / "dst/old.txt", "old");
    // With +add and +delete, a run that went ahead in spite of the refusal would copy new.txt and
    // remove old.txt, so either step would show in the tree compared below.
    write_file(dir / "jobs.txt", "src | dst | **/* | +add | +delete\n");
    write_file(dir / "jobs.log", "the last run's log\n");
    // Taken once for both argument lists: the first run must leave the tree as it was, so the
    // second starts from the same state.
    const std::string before = describe_tree(dir.path());
    // After a configuration file, and alone (where the default file would
    // otherwise be written from the template).
    for (std::vector<std::string> arguments : {std::vector<std::string>{"jobs.txt", r.argument},
                                               std::vector<std::string>{r.argument}}) {
      RunOutput run = run_program({.cwd = dir.path(), .arguments = arguments});
      EXPECT_EQ(run.status, 2) << r.argument;
      EXPECT_EQ(run.out, "") << r.argument;
      EXPECT_EQ(run.err, refusal(r.argument, r.meant)) << r.argument;
      EXPECT_EQ(describe_tree(dir.path()), before) << r.argument;
    }
  }
}

TEST(Arguments, EachRefusedArgumentHasItsOwnLine) {
  TempDir dir;
  // The valid "60" stands between two refused arguments: it gets no line of its own, and the lines
  // for the other two follow the order of the command line.
  RunOutput run = run_program({.cwd = dir.path(), .arguments = {"--dry-run", "60", "x"}});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, refusal("--dry-run", "-dry-run") + refusal("x", nullptr));
  EXPECT_EQ(names_in(dir.path()), "");
}

TEST(Arguments, SlashQuestionMarkIsHelpOnWindowsOnly) {
  TempDir dir;
  RunOutput run = run_program({.cwd = dir.path(), .arguments = {"/?"}});
  if (expect_windows()) {
    EXPECT_EQ(run.status, 0);
    // rfind with position 0 can match only at the start, so this checks a prefix without pinning
    // the rest of the help text.
    EXPECT_EQ(run.out.rfind("Usage: kelvane ", 0), 0u) << run.out;
  } else {
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, refusal("/?", "--help"));
  }
  // Holds on both branches: neither the help nor the refusal may leave a file behind.
  EXPECT_EQ(names_in(dir.path()), "");
}

TEST(Arguments, HelpAndVersionCreateNothing) {
  for (const char* argument : {"--help", "-h"}) {
    TempDir dir;
    RunOutput run = run_program({.cwd = dir.path(), .arguments = {argument}});
    EXPECT_EQ(run.status, 0) << argument;
    EXPECT_EQ(run.err, "") << argument;
    EXPECT_EQ(run.out.rfind("Usage: kelvane [CONFIG.txt...] [SECONDS] [-pause] [-dry-run]\n", 0), 0u) << run.out;
    // The default files it names are the ones this program would use.
    EXPECT_NE(run.out.find(" kelvane.txt in the current\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("(kelvane.log)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\nExit status: 0 "), std::string::npos) << run.out;
    EXPECT_EQ(names_in(dir.path()), "") << argument;
  }
  TempDir dir;
  RunOutput run = run_program({.cwd = dir.path(), .arguments = {"--version"}});
  EXPECT_EQ(run.status, 0);
  // KELVANE_VERSION has to be a string literal macro, since it is joined to its neighbours at
  // compile time.
  EXPECT_EQ(run.out, "kelvane " KELVANE_VERSION "\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(names_in(dir.path()), "");
}

// --help comes first here and still loses, so the program has to look at the whole command line
// before it answers; stdout stays empty.
TEST(Arguments, ARefusalOutranksHelp) {
  TempDir dir;
  RunOutput run = run_program({.cwd = dir.path(), .arguments = {"--help", "-n"}});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, refusal("-n", "-dry-run"));
}

}  // namespace
}  // namespace kelvane::testing
