/*
 * Skips the common beginning of two texts and reports the line where they part.
 */
#include "support/text_diff.h"

namespace kelvane::testing {

std::string first_difference(const std::string& got, const std::string& want) {
  if (got == want) return "";
  std::size_t line = 0, start = 0;
  for (std::size_t i = 0; i < got.size() && i < want.size() && got[i] == want[i]; ++i)
    if (got[i] == '\n') ++line, start = i + 1;
  auto tail = [&](const std::string& text) {
    std::size_t end = text.find('\n', start);
    std::string piece = start > text.size() ? "" : text.substr(start, end == std::string::npos ? end : end - start);
    return piece.size() > 200 ? "..." + piece.substr(piece.size() - 200) : piece;
  };
  return "line " + std::to_string(line + 1) + ": got [" + tail(got) + "], want [" + tail(want) + "]";
}

}  // namespace kelvane::testing
