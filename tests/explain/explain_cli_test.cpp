/*
 * Checks the kelvane-explain command line from two sides: how arguments turn into a request, and
 * what a whole run prints and returns. The parser cases flatten their result to one string with
 * dump(), so that a table row can state it. The other tests go through run(), which calls
 * explain_main and hands back the exit status, with standard output and standard error kept apart.
 * Tests that need a configuration write it into a temporary folder first, and their expected texts
 * are built from its path.
 */
#include "explain/explain_cli.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process_args.h"
#include "support/recording_console.h"
#include "support/temp_dir.h"

namespace kelvane {
namespace {

// A fixed time for every run, so that no result hangs on the real clock.
constexpr LocalDateTime october{2026, 10, 29, 18, 36, 23};

// Flags come out in a fixed order whatever their order on the command line, so "--quiet --strict"
// still gives "strict quiet". Brackets make an empty configuration path visible, as in "help []".
// Refused arguments go last, wherever they stood.
std::string dump(const ExplainArguments& parsed) {
  // Must come before the dereference below: a failed parse carries an error and no request.
  if (!parsed.request) return "error: " + parsed.error;
  const ExplainRequest& r = *parsed.request;
  std::string out;
  if (r.help) out += "help ";
  if (r.version) out += "version ";
  if (r.strict) out += "strict ";
  if (r.quiet) out += "quiet ";
  if (r.outcome) out += "outcome ";
  out += "[" + r.config_path + "]";
  for (const std::string& path : r.paths) out += " " + path;
  for (const std::string& argument : r.refused_run_arguments) out += " refused:" + argument;
  return out;
}

TEST(ExplainCli, Arguments) {
  struct Case { std::vector<std::string> arguments; const char* request; };
  // The first string is the program name and is skipped; an empty list ends in the same error as a
  // name alone. Options may stand before or after the configuration, which is the first argument
  // that is no option. "--" ends the options, so "-odd.txt" can name a file, and a lone "-" counts
  // as a path. "--help" and "--version" lift the need for a configuration.
  const Case cases[] = {
      {{"x", "jobs.txt"}, "[jobs.txt]"},
      {{"x", "jobs.txt", "docs/a.txt", "b"}, "[jobs.txt] docs/a.txt b"},
      {{"x", "--strict", "jobs.txt", "-q"}, "strict quiet [jobs.txt]"},
      {{"x", "jobs.txt", "--quiet", "--strict", "a"}, "strict quiet [jobs.txt] a"},
      {{"x", "--", "-odd.txt", "--strict"}, "[-odd.txt] --strict"},
      {{"x", "-", "a"}, "[-] a"},
      {{"x", "--outcome", "jobs.txt", "a"}, "outcome [jobs.txt] a"},
      {{"x", "jobs.txt", "--", "--outcome"}, "[jobs.txt] --outcome"},
      {{"x", "--help"}, "help []"},
      {{"x", "-h", "jobs.txt"}, "help [jobs.txt]"},
      {{"x", "--version"}, "version []"},
      {{"x"}, "error: no configuration file named"},
      {{}, "error: no configuration file named"},
      {{"x", "--strict"}, "error: no configuration file named"},
      {{"x", "jobs.txt", "--frobnicate"}, "error: unknown option --frobnicate"},
      {{"x", "jobs.txt", "--stirct"}, "error: unknown option --stirct"},
      // kelvane's own switches are taken; near misses of them are kept for a warning.
      {{"x", "-pause", "jobs.txt", "-dry-run"}, "[jobs.txt]"},
      {{"x", "jobs.txt", "--dry-run", "-n", "a"}, "[jobs.txt] a refused:--dry-run refused:-n"},
      {{"x", "jobs.txt", "--", "--dry-run"}, "[jobs.txt] --dry-run"},
      {{"x", "/?"}, slash_question_asks_help ? "help []" : "[/?]"},
  };
  for (const Case& c : cases) {
    std::string row;
    for (const std::string& argument : c.arguments) row += argument + " ";
    EXPECT_EQ(dump(parse_explain_arguments(c.arguments)), c.request) << row;
  }
}

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Outcome holds strings of its own, so the texts outlive the console, which is destroyed on
// return.
Outcome run(const std::vector<std::string>& arguments) {
  testing::RecordingConsole console;
  int status = explain_main(arguments, console, october, "1.2.3");
  return {status, console.out(), console.err()};
}

TEST(ExplainCli, HelpAndVersion) {
  Outcome help = run({"kelvane-explain", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, explain_usage());
  EXPECT_EQ(help.err, "");
  // 78 characters are the 76 of the usage line, its line break and one space, which shows that
  // indented text follows.
  EXPECT_EQ(help.out.substr(0, 78), "Usage: kelvane-explain [--strict] [--quiet] [--outcome] CONFIG.txt [PATH...]\n ");

  Outcome version = run({"kelvane-explain", "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "kelvane-explain 1.2.3\n");
  EXPECT_EQ(version.err, "");
}

TEST(ExplainCli, ArgumentsKelvaneWouldRefuseAreWarnings) {
  testing::TempDir dir;
  testing::write_file(dir / "src/a.txt", "a");
  // A job that gives no finding itself, so that output and status below come from the arguments
  // alone.
  testing::write_file(dir / "jobs.txt", (dir / "src").string() + " | " + (dir / "dst").string() + " | **/* | +add\n");
  const std::string config = (dir / "jobs.txt").string();
  // Four switches give two warnings, in command line order: the double-dash spellings are
  // reported, while "-dry-run" and "-Pause" pass, the latter despite its capital.
  Outcome quiet = run({"kelvane-explain", "--quiet", config, "--dry-run", "-dry-run", "--pause", "-Pause"});
  EXPECT_EQ(quiet.out, config + ": warning: an argument kelvane would refuse: \"--dry-run\" (did you mean -dry-run?)\n" +
                           config + ": warning: an argument kelvane would refuse: \"--pause\" (did you mean -pause?)\n");
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(run({"kelvane-explain", "--strict", "--quiet", config, "-n"}).status, 1);
  Outcome sound = run({"kelvane-explain", "--strict", "--quiet", config, "-dry-run", "-pause"});
  EXPECT_EQ(sound.out, "");
  EXPECT_EQ(sound.status, 0);
}

TEST(ExplainCli, WrongCommandLines) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"kelvane-explain"}, std::vector<std::string>{"kelvane-explain", "--bogus", "a.txt"}}) {
    Outcome wrong = run(arguments);
    EXPECT_EQ(wrong.status, explain_usage_exit) << arguments.size();
    EXPECT_EQ(wrong.out, "") << arguments.size();
    // The leading line break requires the usage to start a line of its own, after the error
    // message.
    EXPECT_NE(wrong.err.find("\nUsage: kelvane-explain [--strict] [--quiet] [--outcome] CONFIG.txt [PATH...]\n"), std::string::npos)
        << wrong.err;
  }
  EXPECT_EQ(run({"kelvane-explain"}).err,
            "kelvane-explain: no configuration file named\n"
            "Usage: kelvane-explain [--strict] [--quiet] [--outcome] CONFIG.txt [PATH...]\n");
}

TEST(ExplainCli, ExitStatusAndQuietOutput) {
  testing::TempDir dir;
  const std::string clean = (dir / "clean.txt").string();
  const std::string warned = (dir / "warned.txt").string();
  const std::string broken = (dir / "broken.txt").string();
  // Folders that exist where kelvane-explain looks, so that only the rules speak.
  testing::write_file(dir / "s/a.txt", "a");
  // The source s gets a file but t is not created, and the first two cases still expect no output:
  // an absent target is no finding.
  const std::string folders = (dir / "s").string() + " | " + (dir / "t").string();
  testing::write_file(clean, folders + " | **/* | +add\n");
  testing::write_file(warned, folders + " | syn_code | +add\n");
  testing::write_file(broken, folders + " | **/* | +add\nbad\n");
  struct Case { std::vector<std::string> arguments; int status; std::string out; };
  // Starts at the colon so that it can be appended to the path. "--strict" leaves this text alone
  // and turns the status from 0 to 1.
  const std::string syn = ":1: warning: rule 1 \"syn_code\" names no macro and has no glob character, so it keeps "
                          "only a file named \"syn_code\" at the top of the folders; a misspelt macro name?\n";
  // An error gives 2 even when a good job stands on the line before it, as in broken.txt. A
  // finding about the file as a whole has no line number after the path.
  const Case cases[] = {
      {{"e", "-q", clean}, 0, ""},
      {{"e", "-q", "--strict", clean}, 0, ""},
      {{"e", "-q", warned}, 0, warned + syn},
      {{"e", "-q", "--strict", warned}, 1, warned + syn},
      {{"e", "-q", broken}, 2,
       broken + ":2: error: kelvane skips this line and prints: #  ignore invalid cfg line bad\n"},
      {{"e", "-q", "--strict", (dir / "missing.txt").string()}, 2,
       (dir / "missing.txt").string() +
           ": error: the file does not exist; kelvane would write its commented template there and run no job\n"},
  };
  for (const Case& c : cases) {
    Outcome result = run(c.arguments);
    EXPECT_EQ(result.status, c.status) << c.arguments.back() << " " << c.arguments.size();
    EXPECT_EQ(result.out, c.out) << c.arguments.back() << " " << c.arguments.size();
    EXPECT_EQ(result.err, "") << c.arguments.back();
  }
  // Explaining must not write the template its message speaks of. The check has to follow the
  // loop, whose last case names this file.
  EXPECT_FALSE(testing::exists(dir / "missing.txt"));
}

TEST(ExplainCli, FullReportGoesToStandardOutput) {
  testing::TempDir dir;
  const std::string config = (dir / "jobs.txt").string();
  testing::write_file(dir / "s/a.txt", "a");
  const std::string source = (dir / "s").string();
  const std::string target = (dir / "t").string();
  testing::write_file(config, source + " | " + target + " | **/* | +add\n");
  Outcome result = run({"e", config, "a.txt"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out.substr(0, result.out.find('\n') + 1), "configuration: " + config + "\n");
  EXPECT_NE(result.out.find("\nline 1: job\n  source: " + source + "\n  target: " + target + "\n"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("\n  paths:\n    \"a.txt\": kept by rule 1 \"**/*\"\n"), std::string::npos) << result.out;
  // 29 characters are the closing line with its line break and the break before it.
  EXPECT_EQ(result.out.substr(result.out.size() - 29), "\n1 job, 0 errors, 0 warnings\n");
}

}  // namespace
}  // namespace kelvane
