// Filters for scans and listings whose rules do not matter to the test:
// one that takes every file, and one that asks a function (which may look
// at or change the tree while the walk runs).
#pragma once

#include <functional>
#include <utility>

#include "filter/path_filter.h"

namespace kelvane::testing {

class AcceptAll final : public PathFilter {
 public:
  bool accepts(PathView) const override { return true; }
};

class FunctionFilter final : public PathFilter {
 public:
  explicit FunctionFilter(std::function<bool(PathView)> decide) : decide_(std::move(decide)) {}
  bool accepts(PathView relative_path) const override { return decide_(relative_path); }

 private:
  std::function<bool(PathView)> decide_;
};

}  // namespace kelvane::testing
