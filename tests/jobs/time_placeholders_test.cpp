#include "jobs/time_placeholders.h"

#include <gtest/gtest.h>

#include "support/expect_ok.h"

namespace kelvane {
namespace {

constexpr LocalDateTime october{2026, 10, 29, 18, 36, 23};

TEST(TimePlaceholders, ReplacesEveryPlaceholderFromOneInstant) {
  struct Case { const char* line; LocalDateTime now; const char* expected; };
  const Case cases[] = {
      {"/a/b/c/%Y-%m-%d/%H_%M_%S", october, "/a/b/c/2026-10-29/18_36_23"},
      {"%H", october, "18"},
      {"%q", october, "4"},
      {"%Y%m%d%H%M%S%q", october, "202610291836234"},
      {"%Y%Y", october, "20262026"},
      {"no placeholder at all", october, "no placeholder at all"},
      {"", october, ""},
      // Two-digit fields are zero-padded, the year to four digits.
      {"%Y-%m-%d %H:%M:%S", {987, 1, 2, 3, 4, 5}, "0987-01-02 03:04:05"},
      {"%H%M%S", {2026, 1, 1, 0, 0, 0}, "000000"},
      {"%Y", {12345, 1, 1, 0, 0, 0}, "12345"},
      // Quarters: January to March 1, April to June 2, and so on.
      {"%q", {2026, 1, 1, 0, 0, 0}, "1"},
      {"%q", {2026, 3, 31, 0, 0, 0}, "1"},
      {"%q", {2026, 4, 1, 0, 0, 0}, "2"},
      {"%q", {2026, 6, 30, 0, 0, 0}, "2"},
      {"%q", {2026, 7, 1, 0, 0, 0}, "3"},
      {"%q", {2026, 9, 30, 0, 0, 0}, "3"},
      {"%q", {2026, 10, 1, 0, 0, 0}, "4"},
      {"%q", {2026, 12, 31, 0, 0, 0}, "4"},
      // Everything around the placeholders is copied as it is.
      {"D:\\源目录 | E:\\宿目录\\%Y-%m-%d\\%H | **/*", october, "D:\\源目录 | E:\\宿目录\\2026-10-29\\18 | **/*"},
      {" \t%d\u3000", october, " \t29\u3000"},
      {"#%M", october, "#36"},
  };
  for (const Case& c : cases) {
    Expected<std::string, std::string> result = expand_time_placeholders(c.line, c.now);
    ASSERT_OK(result) << c.line;
    EXPECT_EQ(result.value(), c.expected) << c.line;
  }
}

TEST(TimePlaceholders, MalformedPercentGivesTheErrorText) {
  struct Case { const char* line; const char* error; };
  const Case cases[] = {
      {"%", "end with %, only support %Y%m%d%H%M%S%q"},
      {"%%", "end with %, only support %Y%m%d%H%M%S%q"},
      {"E:\\B\\%H%", "end with %, only support %Y%m%d%H%M%S%q"},
      // The trailing "%" is tested first, before an earlier bad one.
      {"%x | %", "end with %, only support %Y%m%d%H%M%S%q"},
      {"%y", "invalid %y, only support %Y%m%d%H%M%S%q"},
      {"%D", "invalid %D, only support %Y%m%d%H%M%S%q"},
      {"a%%b", "invalid %%, only support %Y%m%d%H%M%S%q"},
      {"%%Y", "invalid %%, only support %Y%m%d%H%M%S%q"},
      {"50% off", "invalid % , only support %Y%m%d%H%M%S%q"},
      {"%\tx", "invalid %\t, only support %Y%m%d%H%M%S%q"},
      // The first bad "%" from the left is named.
      {"%Y%a%b", "invalid %a, only support %Y%m%d%H%M%S%q"},
      // The offending character is named whole, whatever its length in UTF-8.
      {"%é", "invalid %é, only support %Y%m%d%H%M%S%q"},
      {"%中文", "invalid %中, only support %Y%m%d%H%M%S%q"},
      {"%😀x", "invalid %😀, only support %Y%m%d%H%M%S%q"},
      // A letter that completes a placeholder opens none.
      {"%YY%x", "invalid %x, only support %Y%m%d%H%M%S%q"},
      {"%m%%q", "invalid %%, only support %Y%m%d%H%M%S%q"},
  };
  for (const Case& c : cases) {
    Expected<std::string, std::string> result = expand_time_placeholders(c.line, october);
    ASSERT_FALSE(result.ok()) << c.line << " -> " << result.value();
    EXPECT_EQ(result.error(), c.error) << c.line;
  }
}

}  // namespace
}  // namespace kelvane
