// A job's selection rules: keep and ignore rules tried in order, the first
// match deciding, no match meaning the file is left out.
#pragma once

#include <string>
#include <vector>

#include "filter/glob.h"
#include "filter/path_filter.h"
#include "platform/result.h"
#include "sync/run_log.h"

namespace kelvane {

struct FilterRule {
  GlobPattern pattern;  // the rule's text less a leading "!"
  bool accept = true;   // false for an ignore rule ("!" in front)
};

class Filter final : public PathFilter {
 public:
  explicit Filter(std::vector<FilterRule> rules) : rules_(std::move(rules)) {}
  // The path's text (UTF-8, backslashes as "/") is tried against each rule in
  // order. A path that is already valid UTF-8 without a backslash is matched
  // where it lies, without a copy.
  bool accepts(PathView relative_path) const override;
  // The same judgement of a text already in matching form.
  bool accepts_text(std::string_view text) const;
  const std::vector<FilterRule>& rules() const { return rules_; }

 private:
  std::vector<FilterRule> rules_;
  mutable std::string scratch_;  // the program is single-threaded; reused per call
};

// Compiles the rule texts in order. For an invalid pattern the message
// "Invalid glob pattern: {text}, {glob error}, exit" is written to log with
// write_error (when a log is given) and returned as the error; texts after
// it are not looked at. The caller ends the process.
Expected<Filter, std::string> build_filter(std::vector<std::string> rule_texts, RunLog* log);

}  // namespace kelvane
