// A job's selection rules: keep and ignore rules tried in order, the first
// match deciding, no match meaning the file is left out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "filter/glob.h"
#include "filter/path_filter.h"
#include "platform/result.h"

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

// The first of a job's rule texts that is no valid pattern.
struct RuleError {
  std::size_t index = 0;  // into the rule texts given to build_filter
  GlobError error;        // about the pattern, the text less a leading "!"
};

// Compiles the rule texts in order. Texts after the first invalid one are
// not looked at.
Expected<Filter, RuleError> build_filter(std::vector<std::string> rule_texts);

}  // namespace kelvane
