// The rows of a table test that cannot run here (no FUSE, not root, no
// mounting): each is passed over with its reason, and the test then says so
// to the runner. A test whose rows did not all run never counts as passed:
// once the rows that could run have been checked, it is reported skipped
// with every reason (or failed, where a row that ran failed).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kelvane::testing {

class SkippedRows {
 public:
  SkippedRows() = default;
  SkippedRows(const SkippedRows&) = delete;
  SkippedRows& operator=(const SkippedRows&) = delete;
  // At the end of the test's body: the skip, if a row was passed over.
  ~SkippedRows() {
    if (!reasons_.empty()) report();
  }

  // Notes that the row cannot run here, and why; the caller passes it over.
  void skip(std::string_view row, std::string_view why) {
    if (!reasons_.empty()) reasons_ += "; ";
    reasons_.append(row).append(": ").append(why);
  }

 private:
  void report() { GTEST_SKIP() << reasons_; }

  std::string reasons_;
};

}  // namespace kelvane::testing
