#include "main/command_line.h"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

TEST(CommandLine, IntervalNumberRule) {
  struct Case { const char* argument; std::optional<std::uint64_t> value; };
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
  EXPECT_EQ(repeat_interval({"kelvane", "60", "30"}), 30u);
  EXPECT_EQ(repeat_interval({"kelvane", "60", "0"}), 0u);
  EXPECT_EQ(repeat_interval({"kelvane", "60", "x", "5s"}), 60u);
  EXPECT_EQ(repeat_interval({"42"}), 0u);
  EXPECT_EQ(repeat_interval({}), 0u);
}

TEST(CommandLine, PauseIgnoresCaseAndWhiteSpaceDryRunIsExact) {
  EXPECT_TRUE(is_pause_argument("-pause"));
  EXPECT_TRUE(is_pause_argument(" -PAUSE "));
  EXPECT_TRUE(is_pause_argument("\t-Pause\u3000"));
  EXPECT_TRUE(is_pause_argument("\xc2\xa0-pause\xc2\x85"));
  EXPECT_FALSE(is_pause_argument("-pause-"));
  EXPECT_FALSE(is_pause_argument("pause"));
  EXPECT_FALSE(is_pause_argument("- pause"));
  EXPECT_TRUE(pause_requested({" -PAUSE "}));  // argument 0 counts too

  EXPECT_TRUE(is_dry_run_argument("-dry-run"));
  EXPECT_FALSE(is_dry_run_argument("-Dry-Run"));
  EXPECT_FALSE(is_dry_run_argument(" -dry-run"));
  EXPECT_FALSE(is_dry_run_argument("dry-run"));
  EXPECT_TRUE(dry_run_requested({"-dry-run"}));
  EXPECT_FALSE(dry_run_requested({"kelvane", "-DRY-RUN"}));
}

}  // namespace
}  // namespace kelvane
