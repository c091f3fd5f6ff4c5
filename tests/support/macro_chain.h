// Configuration text with a chain of macros, each naming the next, the last
// defining "+add", and one job line that uses the first.
#pragma once

#include <string>

namespace kelvane::testing {

inline std::string macro_chain(int length) {
  std::string text;
  for (int i = 1; i < length; ++i) text += "m" + std::to_string(i) + " = m" + std::to_string(i + 1) + "\n";
  text += "m" + std::to_string(length) + " = +add\n";
  text += "s | t | m1\n";
  return text;
}

}  // namespace kelvane::testing
