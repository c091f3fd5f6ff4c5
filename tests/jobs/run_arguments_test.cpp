/*
 * Checks how a run argument is sorted into a kind, which accepted argument a wrong one comes close
 * to, and the refusal text made from both. The classifier is strict and near_miss lenient, so
 * "--Help" is unknown to the first while the second maps it to --help.
 */
#include "jobs/run_arguments.h"

#include <gtest/gtest.h>

#include "platform/process_args.h"

namespace kelvane {
namespace {

// Case and outer blanks are forgiven for -pause but not for -dry-run, --help or --version. An
// interval may carry a plus sign but no minus sign or unit. What "/?" means depends on a constant,
// so its expected kind is chosen by the same constant.
TEST(RunArguments, EachArgumentHasOneKind) {
  struct Case { const char* argument; ArgumentKind kind; };
  const Case cases[] = {
      {"jobs.txt", ArgumentKind::config_file},
      {"JOBS.TXT", ArgumentKind::config_file},
      {"mytxt", ArgumentKind::config_file},
      {"60.txt", ArgumentKind::config_file},  // a file, not an interval
      {"60", ArgumentKind::interval},
      {"+15", ArgumentKind::interval},
      {"0", ArgumentKind::interval},
      {"-pause", ArgumentKind::pause},
      {" -PAUSE ", ArgumentKind::pause},
      {"-dry-run", ArgumentKind::dry_run},
      {"--help", ArgumentKind::help},
      {"-h", ArgumentKind::help},
      {"--version", ArgumentKind::version},
      {"--dry-run", ArgumentKind::unknown},
      {"-Dry-Run", ArgumentKind::unknown},
      {"-n", ArgumentKind::unknown},
      {"backup.conf", ArgumentKind::unknown},
      {"-5", ArgumentKind::unknown},
      {"5s", ArgumentKind::unknown},
      {"-H", ArgumentKind::unknown},
      {"--Help", ArgumentKind::unknown},
      {"", ArgumentKind::unknown},
      {"/?", slash_question_asks_help ? ArgumentKind::help : ArgumentKind::unknown},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_argument(c.argument), c.kind) << '"' << c.argument << '"';
}

// For an interval only the trailing s and the blanks before it go, and the rest stays as typed:
// "007S" gives "007". Without digits, as in "s", there is nothing to suggest.
TEST(RunArguments, NearMissesNameWhatWasMeant) {
  struct Case { const char* argument; std::optional<std::string> meant; };
  const Case cases[] = {
      {"--dry-run", "-dry-run"}, {"-n", "-dry-run"},      {"--dryrun", "-dry-run"}, {"-Dry-Run", "-dry-run"},
      {"dry-run", "-dry-run"},   {"/dry_run", "-dry-run"}, {"-N", "-dry-run"},      {"--dry", "-dry-run"},
      {"--pause", "-pause"},     {"pause", "-pause"},      {"-pause-", "-pause"},   {"--Help", "--help"},
      {"-?", "--help"},          {"/?", "--help"},         {"-V", "--version"},     {"-version", "--version"},
      {"60s", "60"},             {"+15 s", "+15"},         {"007S", "007"},
      {"backup.conf", std::nullopt}, {"notes", std::nullopt}, {"-5", std::nullopt}, {"s", std::nullopt},
      {"ss", std::nullopt},      {"", std::nullopt},       {"-dry-run-now", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(near_miss(c.argument), c.meant) << '"' << c.argument << '"';
}

// The question at the end appears only when there is a near miss. A line feed in the argument is
// shown as U+FFFD. The expected literal is broken after \xBD because the b that follows is a hex
// digit and would be read as part of the escape.
TEST(RunArguments, RefusalNamesTheArgumentWhatKelvaneTakesAndTheNearMiss) {
  const std::string takes =
      ": kelvane takes configuration files (names ending in txt), a repeat interval in seconds, -pause, "
      "-dry-run, --help and --version";
  EXPECT_EQ(refusal_text("--dry-run"), "kelvane: unknown argument \"--dry-run\"" + takes + "; did you mean -dry-run?");
  EXPECT_EQ(refusal_text("backup.conf"), "kelvane: unknown argument \"backup.conf\"" + takes);
  // One line, whatever the argument holds.
  EXPECT_EQ(refusal_text("a\nb"), "kelvane: unknown argument \"a\xEF\xBF\xBD" "b\"" + takes);
}

}  // namespace
}  // namespace kelvane
