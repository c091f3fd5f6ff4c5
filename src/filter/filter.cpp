#include "filter/filter.h"

namespace kelvane {

bool Filter::accepts(PathView relative_path) const {
  path_match_text(relative_path, scratch_);
  for (const FilterRule& rule : rules_)
    if (rule.pattern.matches(scratch_)) return rule.accept;
  return false;
}

Expected<Filter, std::string> build_filter(std::vector<std::string> rule_texts, RunLog* log) {
  std::vector<FilterRule> rules;
  rules.reserve(rule_texts.size());
  for (const std::string& text : rule_texts) {
    bool accept = text.empty() || text[0] != '!';
    std::string_view pattern = accept ? std::string_view(text) : std::string_view(text).substr(1);
    auto compiled = GlobPattern::compile(pattern);
    if (!compiled) {
      std::string message = "Invalid glob pattern: " + text + ", " + compiled.error().text() + ", exit";
      if (log) log->write_error(message);
      return Expected<Filter, std::string>::failure(std::move(message));
    }
    rules.push_back(FilterRule{std::move(compiled).value(), accept});
  }
  return Filter(std::move(rules));
}

}  // namespace kelvane
