/*
 * Checks how command-line arguments become a run request, from single words up to the whole list,
 * and what the usage text says. The list starts with argument 0, normally the program's name. The
 * pause and dry-run switches count even there, while a number or a help word in that place is
 * ignored. The words are tested one by one first, then through the parsed request.
 */
#include "main/command_line.h"

#include <gtest/gtest.h>

#include "platform/process_args.h"

namespace kelvane {
namespace {

TEST(CommandLine, IntervalNumberRule) {
  struct Case { const char* argument; std::optional<std::uint64_t> value; };
  // Overflow is judged by value, not by the count of digits: one more than UINT64_MAX gives no
  // number instead of wrapping to 0, yet UINT64_MAX behind a long run of zeros is accepted. "0"
  // gives a value that is present and zero, which differs from the missing value that "" gives.
  const Case cases[] = {
      {"30", 30},
      {"+15", 15},
      {"007", 7},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"000000000000000000000018446744073709551615", UINT64_MAX},
      {"-15", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5s", std::nullopt},
      {"+", std::nullopt},
      {"++5", std::nullopt},
      {"", std::nullopt},
      {"\xd9\xa3", std::nullopt},  // ARABIC-INDIC DIGIT THREE is no ASCII digit
  };
  for (const Case& c : cases) EXPECT_EQ(parse_interval(c.argument), c.value) << c.argument;
}

TEST(CommandLine, LastNumberWinsAndArgumentZeroIsNotANumber) {
  EXPECT_EQ(parse_run_request({"kelvane", "60", "30"}).repeat_interval, 30u);
  // A last 0 is a number like the others, so it replaces the 60 and leaves the same interval as a
  // command line without numbers.
  EXPECT_EQ(parse_run_request({"kelvane", "60", "0"}).repeat_interval, 0u);
  // "x" and "5s" are no numbers, so they leave the earlier 60 in force.
  EXPECT_EQ(parse_run_request({"kelvane", "60", "x", "5s"}).repeat_interval, 60u);
  EXPECT_EQ(parse_run_request({"42"}).repeat_interval, 0u);
  EXPECT_EQ(parse_run_request({}).repeat_interval, 0u);
}

TEST(CommandLine, PauseIgnoresCaseAndWhiteSpaceDryRunIsExact) {
  EXPECT_TRUE(is_pause_argument("-pause"));
  EXPECT_TRUE(is_pause_argument(" -PAUSE "));
  EXPECT_TRUE(is_pause_argument("\t-Pause\u3000"));
  // These bytes are the UTF-8 forms of U+00A0 and U+0085, so trimming has to know white space
  // beyond ASCII and take off whole characters, not single bytes.
  EXPECT_TRUE(is_pause_argument("\xc2\xa0-pause\xc2\x85"));
  EXPECT_FALSE(is_pause_argument("-pause-"));
  EXPECT_FALSE(is_pause_argument("pause"));
  // White space is dropped at the ends only; a blank inside the word makes it another word.
  EXPECT_FALSE(is_pause_argument("- pause"));
  EXPECT_TRUE(parse_run_request({" -PAUSE "}).pause);  // argument 0 counts too

  EXPECT_TRUE(is_dry_run_argument("-dry-run"));
  EXPECT_FALSE(is_dry_run_argument("-Dry-Run"));
  EXPECT_FALSE(is_dry_run_argument(" -dry-run"));
  EXPECT_FALSE(is_dry_run_argument("dry-run"));
  EXPECT_TRUE(parse_run_request({"-dry-run"}).dry_run);
  EXPECT_FALSE(parse_run_request({"kelvane", "-DRY-RUN"}).dry_run);
}

TEST(CommandLine, DryRunArgumentIsExactAndMayBeArgumentZero) {
  EXPECT_TRUE(parse_run_request({"-dry-run"}).dry_run);
  EXPECT_TRUE(parse_run_request({"kelvane", "a.txt", "-dry-run"}).dry_run);
  // Other case, a missing dash and a doubled dash each miss the switch, and together they still
  // leave it off.
  EXPECT_FALSE(parse_run_request({"kelvane", "-Dry-Run", "dry-run", "--dry-run"}).dry_run);
  EXPECT_FALSE(parse_run_request({}).dry_run);
}

TEST(CommandLine, HelpVersionAndRefusedArgumentsLeaveArgumentZeroOut) {
  // "--help" stands in place 0 and is passed over, so it is the "-h" at the end that sets help.
  // The refused arguments keep their order.
  RunRequest request = parse_run_request({"--help", "jobs.txt", "--version", "-n", "x", "-h"});
  EXPECT_TRUE(request.help);
  EXPECT_TRUE(request.version);
  EXPECT_EQ(request.refused, (std::vector<std::string>{"-n", "x"}));
  EXPECT_EQ(request.config_paths, (std::vector<std::string>{"jobs.txt"}));
  // A configuration name, a number and both switches are all recognized, so nothing is left over
  // to refuse.
  EXPECT_EQ(parse_run_request({"kelvane", "a.txt", "60", "-pause", "-dry-run"}).refused, std::vector<std::string>{});
  EXPECT_FALSE(parse_run_request({"--help"}).help);
  EXPECT_EQ(parse_run_request({"anything at all"}).refused, std::vector<std::string>{});
}

TEST(CommandLine, UsageNamesTheProgramsOwnConfigurationAndLog) {
  // The help line depends on a constant of the build, so the expected text follows it. As a
  // std::string it also lets + join the literals around it, which two bare literals would not
  // allow.
  const std::string help_line =
      slash_question_asks_help ? "  -h, --help, /?  print this text\n" : "  -h, --help  print this text\n";
  // The folders in the path are dropped: "/usr/bin/kelvane" gives kelvane, kelvane.txt and
  // kelvane.log.
  EXPECT_EQ(run_usage("/usr/bin/kelvane"),
            "Usage: kelvane [CONFIG.txt...] [SECONDS] [-pause] [-dry-run]\n"
            "       kelvane --help | --version\n"
            "\n"
            "Runs the jobs of each configuration file named (an argument whose name\n"
            "ends in \"txt\"), in order; without one, kelvane.txt in the current\n"
            "folder, written from a commented template when it is missing. Each\n"
            "configuration file's log is written beside it, under the same name\n"
            "with \".log\" (kelvane.log).\n"
            "\n"
            "  SECONDS     run everything again every SECONDS seconds, for ever\n"
            "  -pause      wait for Enter before ending\n"
            "  -dry-run    report what every job would do and change nothing\n" +
                help_line +
                "  --version   print the version\n"
                "\n"
                "Exit status: 0 when the jobs ran (failed actions are the lines of the\n"
                "log that start with \"error\" and a TAB), 2 for an argument kelvane does\n"
                "not take (nothing is read or written then), 75 when another run of a\n"
                "configuration was still working on it (it was not run this time), 101\n"
                "when a selection rule is not a valid pattern.\n"
                "\n"
                "Check a configuration without running it: kelvane-explain CONFIG.txt\n"
                "Manual: " + std::string(manual_hint) + ".\n");
  // Just the last extension is exchanged, so the inner dot stays: my.tool.exe leads to
  // my.tool.txt, not my.txt. The blank in front shows that nothing else precedes the name.
  EXPECT_NE(run_usage("my.tool.exe").find(" my.tool.txt in the current\n"), std::string::npos);
  EXPECT_NE(run_usage("my.tool.exe").find("(my.tool.log)"), std::string::npos);
}

}  // namespace
}  // namespace kelvane
