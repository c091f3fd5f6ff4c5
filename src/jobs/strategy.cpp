/*
 * Turns the option texts of a job into switches and, for kept copies, a number of days. Texts are
 * matched against the table strategy_keywords, with "+versions:N" as the one form outside it. The
 * grammar uses the same lookup to part keywords from filter rules, so a malformed keyword ends up
 * as a glob rule.
 */
#include "jobs/strategy.h"

#include <algorithm>

namespace kelvane {

std::string_view switch_name(Switch which) {
  switch (which) {
    case Switch::add: return "add";
    case Switch::delete_: return "delete";
    case Switch::update: return "update";
    case Switch::replace: return "replace";
    case Switch::dry_run: return "dry-run";
    case Switch::versions: return "versions";
  }
  return "";
}

// Zero doubles as "not this form", so "+versions:0" is no keyword, while "+versions:007" gives 7.
std::uint32_t version_days(std::string_view text) {
  constexpr std::string_view prefix = "+versions:";
  if (text.size() <= prefix.size() || text.substr(0, prefix.size()) != prefix) return 0;
  std::uint32_t days = 0;
  for (char c : text.substr(prefix.size())) {
    if (c < '0' || c > '9') return 0;
    days = days * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so days is at most 99999 before the next multiplication and cannot
    // overflow: "100000" fails at its sixth digit.
    if (days > max_version_days) return 0;
  }
  return days;
}

const StrategyKeyword* find_strategy_keyword(std::string_view text) {
  for (const StrategyKeyword& keyword : strategy_keywords)
    if (keyword.text == text) return &keyword;
  // Recurses once at most, since "+versions" is itself in the table.
  if (version_days(text) != 0) return find_strategy_keyword("+versions");
  return nullptr;
}

bool is_strategy_keyword(std::string_view text) { return find_strategy_keyword(text) != nullptr; }

namespace {

// The field of a switch, so that reading and setting cannot disagree.
template <typename S>
auto& field(S& strategy, Switch which) {
  switch (which) {
    case Switch::add: return strategy.add;
    case Switch::delete_: return strategy.delete_;
    case Switch::update: return strategy.update;
    case Switch::replace: return strategy.replace;
    case Switch::versions: return strategy.versions;
    // Leaves the switch so that the return below it serves dry_run and every path returns a field.
    case Switch::dry_run: break;
  }
  return strategy.dry_run;
}

}  // namespace

bool Strategy::on(Switch which) const { return field(*this, which); }

void Strategy::set(Switch which, bool value) { field(*this, which) = value; }

Strategy resolve_strategy(const std::vector<std::string>& options) {
  Strategy strategy;
  for (const std::string& option : options)
    if (const StrategyKeyword* keyword = find_strategy_keyword(option)) {
      strategy.set(keyword->which, keyword->on);
      // Every versions keyword rewrites the days: after "+versions:30", a later "+versions" or
      // "-versions" sets them back to 0.
      if (keyword->which == Switch::versions) strategy.version_days = version_days(option);
    }
  return strategy;
}

const std::string* signed_dry_run(const std::vector<std::string>& filter_rules) {
  for (const std::string& rule : filter_rules)
    if (rule == "+dry-run" || rule == "-dry-run") return &rule;
  return nullptr;
}

void apply_dry_run_switch(std::vector<std::string>& options, bool dry_run) {
  if (!dry_run) return;
  // Keeps each option text unique within the job.
  if (std::find(options.begin(), options.end(), "dry-run") != options.end()) return;
  options.push_back("dry-run");
}

}  // namespace kelvane
