// EXPECT_OK and ASSERT_OK: a Result (or another Expected) that holds a
// value; on failure the message shows the error in the program's own words.
//   EXPECT_OK(read_whole_file(path)) << "while reading the sample";
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "filter/filter.h"
#include "platform/fs_error.h"
#include "platform/result.h"

namespace kelvane::testing {

inline std::string error_text(const FsError& error) { return display(error); }
inline std::string error_text(const GlobError& error) { return error.text(); }
inline std::string error_text(const RuleError& error) {
  return "rule " + std::to_string(error.index + 1) + ": " + error.error.text();
}
inline std::string error_text(const std::string& error) { return error; }

template <typename T, typename E>
::testing::AssertionResult holds_value(const char* expression, const Expected<T, E>& result) {
  if (result.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << expression << " failed: " << error_text(result.error());
}

}  // namespace kelvane::testing

#define EXPECT_OK(result) EXPECT_PRED_FORMAT1(::kelvane::testing::holds_value, result)
#define ASSERT_OK(result) ASSERT_PRED_FORMAT1(::kelvane::testing::holds_value, result)
