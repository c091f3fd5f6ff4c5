// A job's selection rules: keep and ignore rules tried in order, the first
// match deciding, no match meaning the file is left out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "filter/glob.h"
#include "filter/path_filter.h"
#include "platform/result.h"
#include "output/run_log.h"

namespace kelvane {

struct FilterRule {
  GlobPattern pattern;  // the rule's text less a leading "!"
  bool accept = true;   // false for an ignore rule ("!" in front)
};

class Filter final : public PathFilter {
 public:
  explicit Filter(std::vector<FilterRule> rules) : rules_(std::move(rules)) {}
  // The path's rule_text is tried against each rule in order.
  bool accepts(PathView relative_path) const override;
  // The same judgement of a text already in that form.
  bool accepts_text(std::string_view text) const;
  const std::vector<FilterRule>& rules() const { return rules_; }

 private:
  std::vector<FilterRule> rules_;
  mutable std::string scratch_;  // the program is single-threaded; reused per call
};

// The text the rules see for a path below a scanned root: its UTF-8 form,
// anything that is not valid Unicode (ill-formed bytes, a lone UTF-16
// surrogate) shown as U+FFFD, with every backslash turned into "/". A byte
// path that is valid UTF-8 without a backslash is returned as it is; anything
// else is written into scratch, which only ever grows, so that once it is
// large enough no call allocates. Wide paths hold UTF-16 units.
std::string_view rule_text(std::string_view path, std::string& scratch);
std::string_view rule_text(std::wstring_view path, std::string& scratch);

// Compiles the rule texts in order. For an invalid pattern the message
// "Invalid glob pattern: {text}, {glob error}, exit" is written to log with
// write_error (when a log is given) and returned as the error; texts after
// it are not looked at. The caller ends the process.
Expected<Filter, std::string> build_filter(std::vector<std::string> rule_texts, RunLog* log);

}  // namespace kelvane
