/*
 * Checks how a list of option words turns into the switches of a Strategy. Each row's list goes
 * through resolve_strategy, dump writes the result as a string of the switches that are on, and
 * that string is compared with the expected one. A switch that is on by mistake therefore fails a
 * row just as a missing one does.
 */
#include "jobs/strategy.h"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

// The switches that are on, in field order: "add delete update replace dry-run".
std::string dump(const Strategy& s) {
  std::string out;
  // The space goes in front of a name, and only after another name, so expected strings have none
  // at either end.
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
  return out;
}

TEST(Strategy, ResolvesOptionsLeftToRight) {
  struct Case {
    std::vector<std::string> options;
    const char* on;
  };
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
  };
  for (const Case& c : cases) {
    std::string row;
    // The brackets show where each option begins and ends, which tells "+add " from "+add" in a
    // failure message.
    for (const std::string& o : c.options) row += "[" + o + "]";
    EXPECT_EQ(dump(resolve_strategy(c.options)), c.on) << row;
  }
}

}  // namespace
}  // namespace kelvane
