/*
 * Resolves lists of option strings into one set of switches and compares the result as a short
 * text, so that a whole case fits in a table row. Options are applied from left to right: a later
 * one overrides an earlier one, and a string that is no keyword changes nothing. The keyword test
 * and the reading of the day count are then checked by themselves.
 */
#include "jobs/strategy.h"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

// The switches that are on, in field order: "add delete update replace dry-run".
std::string dump(const Strategy& s) {
  std::string out;
  auto put = [&out](bool on, const char* name) {
    if (!on) return;
    if (!out.empty()) out += ' ';
    out += name;
  };
  put(s.add, "add");
  put(s.delete_, "delete");
  put(s.update, "update");
  put(s.replace, "replace");
  put(s.dry_run, "dry-run");
  put(s.versions, "versions");
  // The count is joined without a blank and whether or not versions is on. A count left behind by
  // {"+versions:7", "-versions"} would therefore show as ":7" and fail that row, which expects "".
  if (s.version_days != 0) out += ":" + std::to_string(s.version_days);
  return out;
}

TEST(Strategy, ResolvesOptionsLeftToRight) {
  struct Case {
    std::vector<std::string> options;
    const char* on;
  };
  // A version option replaces the day count as well as the switch: 1, 99999 and 007 in turn leave
  // 7, and a plain "+versions" after "+versions:30" takes the count back to 0.
  const Case cases[] = {
      {{}, ""},
      {{"+add"}, "add"},
      {{"+delete"}, "delete"},
      {{"+update"}, "update"},
      {{"+replace"}, "replace"},
      {{"dry-run"}, "dry-run"},
      {{"+add", "+delete", "+update", "+replace", "dry-run"}, "add delete update replace dry-run"},
      {{"+add", "-add"}, ""},
      {{"-add", "+add"}, "add"},
      {{"+delete", "-delete"}, ""},
      {{"+update", "-update", "+update"}, "update"},
      {{"+replace", "+add", "-replace"}, "add"},
      {{"-add", "-delete", "-update", "-replace"}, ""},
      // Nothing turns a dry run off; "-dry-run" is a command-line word, not an option.
      {{"dry-run", "-dry-run"}, "dry-run"},
      {{"+dry-run"}, ""},
      {{"+ADD", "+Delete", "UPDATE", "DRY-RUN"}, ""},
      {{" +add", "+add ", "add", "+ add"}, ""},
      {{"*.txt", "!tmp/**", "+replace"}, "replace"},
      {{"+versions"}, "versions"},
      {{"+versions", "-versions"}, ""},
      {{"+versions:30"}, "versions:30"},
      {{"+versions:30", "+versions"}, "versions"},
      {{"+versions", "+versions:7"}, "versions:7"},
      {{"+versions:7", "-versions"}, ""},
      {{"+versions:1", "+versions:99999", "+versions:007"}, "versions:7"},
      // No whole number of days from 1 to 99999: no keyword, a filter rule.
      {{"+versions:0", "+versions:", "+versions:100000", "+versions:-3", "+versions:3d", "+versions: 3",
        "+version", "+Versions", "versions", "-versions:3"},
       ""},
  };
  for (const Case& c : cases) {
    std::string row;
    // The brackets show blanks in a failure message, so " +add" can be told from "+add".
    for (const std::string& o : c.options) row += "[" + o + "]";
    EXPECT_EQ(dump(resolve_strategy(c.options)), c.on) << row;
  }
}

TEST(Strategy, VersionKeywordsAreStrategyOptions) {
  for (const char* text : {"+versions", "-versions", "+versions:1", "+versions:30", "+versions:99999"})
    EXPECT_TRUE(is_strategy_keyword(text)) << text;
  for (const char* text : {"+versions:0", "+versions:", "+versions:100000", "-versions:3", "+versions:x", "+version"})
    EXPECT_FALSE(is_strategy_keyword(text)) << text;
  EXPECT_EQ(version_days("+versions:30"), 30u);
  // 0 stands for no count given, which is why "+versions:0" can be no keyword.
  EXPECT_EQ(version_days("+versions"), 0u);
}

}  // namespace
}  // namespace kelvane
