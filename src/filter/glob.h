// The glob dialect of selection rules, compiled once and matched byte-wise
// against UTF-8 path texts ("docs/a.txt").
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kelvane {

struct GlobError {
  std::string pattern;  // the pattern as compiled
  std::string reason;   // one of the dialect's four reason texts
  // "error parsing glob '{pattern}': {reason}"
  std::string text() const;
};

class GlobPattern {
 public:
  static Expected<GlobPattern, GlobError> compile(std::string_view pattern);
  // True when the pattern matches the whole text.
  bool matches(std::string_view text) const;

 private:
  std::string pattern_;
};

}  // namespace kelvane
