// Where two long texts part, for test messages that stay readable when a
// listing or a program's output runs to pages.
#pragma once

#include <string>

namespace kelvane::testing {

// Empty when the texts are equal; else the first line where they differ
// (counted from 1) as each has it, cut to its last 200 bytes, since some
// lines hold paths of pages.
std::string first_difference(const std::string& got, const std::string& want);

}  // namespace kelvane::testing
