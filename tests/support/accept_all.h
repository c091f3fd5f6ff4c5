// The filter that takes every file, for scans and listings whose rules do
// not matter to the test.
#pragma once

#include "filter/path_filter.h"

namespace kelvane::testing {

class AcceptAll final : public PathFilter {
 public:
  bool accepts(PathView) const override { return true; }
};

}  // namespace kelvane::testing
