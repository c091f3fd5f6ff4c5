/*
 * Turns option texts into switches through a table pairing each text with a Strategy member and
 * its value; apply_dry_run_switch edits the texts themselves, so it must run before
 * resolve_strategy reads them.
 */
#include "sync/strategy.h"

#include <algorithm>

namespace kelvane {

Strategy resolve_strategy(const std::vector<std::string>& options) {
  struct Keyword {
    std::string_view text;
    bool Strategy::*field;
    bool value;
  };
  static constexpr Keyword keywords[] = {
      {"+add", &Strategy::add, true},         {"-add", &Strategy::add, false},
      {"+delete", &Strategy::delete_, true},  {"-delete", &Strategy::delete_, false},
      {"+update", &Strategy::update, true},   {"-update", &Strategy::update, false},
      {"+replace", &Strategy::replace, true}, {"-replace", &Strategy::replace, false},
      {"dry-run", &Strategy::dry_run, true},
  };
  Strategy strategy;
  for (const std::string& option : options) {
    for (const Keyword& keyword : keywords) {
      if (option == keyword.text) {
        // The last text for a field wins: "+add" then "-add" leaves add false.
        strategy.*keyword.field = keyword.value;
        // The table's texts are all different, so no later row could match.
        break;
      }
    }
  }
  return strategy;
}

void apply_dry_run_switch(std::vector<std::string>& options, bool dry_run) {
  if (!dry_run) return;
  if (std::find(options.begin(), options.end(), "dry-run") != options.end()) return;
  options.push_back("dry-run");
}

}  // namespace kelvane
