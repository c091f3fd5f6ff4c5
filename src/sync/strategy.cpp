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
        strategy.*keyword.field = keyword.value;
        break;
      }
    }
  }
  return strategy;
}

bool is_dry_run_argument(std::string_view argument) { return argument == "-dry-run"; }

bool dry_run_requested(const std::vector<std::string>& arguments) {
  return std::any_of(arguments.begin(), arguments.end(),
                     [](const std::string& argument) { return is_dry_run_argument(argument); });
}

void apply_dry_run_switch(std::vector<std::string>& options, const std::vector<std::string>& arguments) {
  if (!dry_run_requested(arguments)) return;
  if (std::find(options.begin(), options.end(), "dry-run") != options.end()) return;
  options.push_back("dry-run");
}

}  // namespace kelvane
