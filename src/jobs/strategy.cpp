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
  }
  return "";
}

const StrategyKeyword* find_strategy_keyword(std::string_view text) {
  for (const StrategyKeyword& keyword : strategy_keywords)
    if (keyword.text == text) return &keyword;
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
    if (const StrategyKeyword* keyword = find_strategy_keyword(option)) strategy.set(keyword->which, keyword->on);
  return strategy;
}

const std::string* signed_dry_run(const std::vector<std::string>& filter_rules) {
  for (const std::string& rule : filter_rules)
    if (rule == "+dry-run" || rule == "-dry-run") return &rule;
  return nullptr;
}

void apply_dry_run_switch(std::vector<std::string>& options, bool dry_run) {
  if (!dry_run) return;
  if (std::find(options.begin(), options.end(), "dry-run") != options.end()) return;
  options.push_back("dry-run");
}

}  // namespace kelvane
