#include "filter/glob.h"

namespace kelvane {

std::string GlobError::text() const { return "error parsing glob '" + pattern + "': " + reason; }

// Placeholder until the real dialect lands: exact text comparison only.
Expected<GlobPattern, GlobError> GlobPattern::compile(std::string_view pattern) {
  GlobPattern compiled;
  compiled.pattern_ = std::string(pattern);
  return compiled;
}

bool GlobPattern::matches(std::string_view text) const { return text == pattern_; }

}  // namespace kelvane
