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
  EXPECT_EQ(parse_run_request({"kelvane", "60", "30"}).repeat_interval, 30u);
  EXPECT_EQ(parse_run_request({"kelvane", "60", "0"}).repeat_interval, 0u);
  EXPECT_EQ(parse_run_request({"kelvane", "60", "x", "5s"}).repeat_interval, 60u);
  EXPECT_EQ(parse_run_request({"42"}).repeat_interval, 0u);
  EXPECT_EQ(parse_run_request({}).repeat_interval, 0u);
}

TEST(CommandLine, PauseIgnoresCaseAndWhiteSpaceDryRunIsExact) {
  EXPECT_TRUE(is_pause_argument("-pause"));
  EXPECT_TRUE(is_pause_argument(" -PAUSE "));
  EXPECT_TRUE(is_pause_argument("\t-Pause\u3000"));
  EXPECT_TRUE(is_pause_argument("\xc2\xa0-pause\xc2\x85"));
  EXPECT_FALSE(is_pause_argument("-pause-"));
  EXPECT_FALSE(is_pause_argument("pause"));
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
  EXPECT_FALSE(parse_run_request({"kelvane", "-Dry-Run", "dry-run", "--dry-run"}).dry_run);
  EXPECT_FALSE(parse_run_request({}).dry_run);
}

}  // namespace
}  // namespace kelvane
