/*
 * Builds the text the program is expected to print and compares real output with it.
 * expect_windows picks the separators and error forms, so one expectation serves both platforms.
 * Text that cannot be known beforehand is handled in two ways: without_cost rewrites the output to
 * the "T" that job_footer writes by default, and like accepts the "{*}" that os_error leaves for
 * Windows messages.
 */
#include "support/e2e_text.h"

#include "support/program_run.h"

namespace kelvane::testing {

std::string native(std::string_view slashed) {
  std::string out(slashed);
  if (expect_windows())
    for (char& c : out)
      if (c == '/') c = '\\';
  return out;
}

std::string joined(std::string_view root, std::string_view slashed_relative) {
  std::string out(root);
  // An empty root gets no separator, so the result stays relative, and a root such as "/" that
  // already ends in one does not get a second.
  if (!out.empty() && out.back() != '/' && out.back() != '\\') out += expect_windows() ? '\\' : '/';
  return out + native(slashed_relative);
}

std::string banner() { return std::string(80, '#'); }

std::string job_header(const std::string& source, std::size_t source_count, const std::string& target,
                       std::size_t target_count, const std::string& filter, const std::string& strategy) {
  return banner() + "\n# from\t " + source + ", scanning, " + std::to_string(source_count) + " files found\n" +
         "# to\t " + target + ", scanning, " + std::to_string(target_count) + " files found\n" + "# filter: " + filter +
         "\n# strategy: " + strategy + "\n" + banner() + "\n";
}

std::string job_footer(int add, int del, int update, int replace, int error, const std::string& cost) {
  return "# stat: add " + std::to_string(add) + ", delete " + std::to_string(del) + ", update " +
         std::to_string(update) + ", replace " + std::to_string(replace) + ", error " + std::to_string(error) +
         ", cost " + cost + "\n#\n";
}

std::string without_cost(std::string_view output) {
  std::string out;
  std::size_t pos = 0;
  const std::string_view marker = ", cost ";
  while (pos < output.size()) {
    std::size_t line_end = output.find('\n', pos);
    if (line_end == std::string_view::npos) line_end = output.size();
    std::string_view line = output.substr(pos, line_end - pos);
    // The last marker counts, and everything after it up to the line end is dropped: "# stat: add
    // 1, cost 3ms" becomes "# stat: add 1, cost T".
    std::size_t cost = line.rfind(marker);
    if (line.find("# stat: ") != std::string_view::npos && cost != std::string_view::npos) {
      out.append(line.substr(0, cost + marker.size()));
      out += "T";
    } else {
      out.append(line);
    }
    if (line_end < output.size()) out += '\n';
    pos = line_end + 1;
  }
  return out;
}

}  // namespace kelvane::testing

#include <vector>

namespace kelvane::testing {

bool like(std::string_view text, std::string_view pattern) {
  // Split the pattern at its wildcards and match the pieces greedily left to
  // right; a wildcard never spans a line end.
  std::vector<std::string_view> pieces;
  const std::string_view star = "{*}";
  std::size_t pos = 0;
  for (;;) {
    std::size_t at = pattern.find(star, pos);
    // "a{*}b" gives the pieces "a" and "b"; a wildcard at either end of the pattern gives an empty
    // piece there, which matches without using up any text.
    pieces.push_back(pattern.substr(pos, at == std::string_view::npos ? std::string_view::npos : at - pos));
    if (at == std::string_view::npos) break;
    pos = at + star.size();
  }
  if (pieces.size() == 1) return text == pattern;
  if (text.substr(0, pieces.front().size()) != pieces.front()) return false;
  std::size_t at = pieces.front().size();
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    std::string_view piece = pieces[i];
    std::size_t found;
    if (i + 1 == pieces.size()) {
      // The last piece is tied to the end of the text and must not overlap what is already
      // matched: "aba" is not like "ab{*}ba", as 3 is less than 2 + 2.
      if (text.size() < at + piece.size()) return false;
      found = text.size() - piece.size();
      if (text.substr(found) != piece) return false;
    } else {
      found = text.find(piece, at);
      if (found == std::string_view::npos) return false;
    }
    if (text.substr(at, found - at).find('\n') != std::string_view::npos) return false;
    at = found + piece.size();
  }
  return true;
}

bool has_line_like(std::string_view text, std::string_view pattern) {
  std::size_t pos = 0;
  // The bound includes text.size(), so an empty text counts as one empty line, and so does the
  // place after a final line end.
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    if (like(text.substr(pos, end - pos), pattern)) return true;
    pos = end + 1;
  }
  return false;
}

std::string os_error(int linux_code, std::string_view linux_kind, std::string_view linux_message, int windows_code,
                     std::string_view windows_kind) {
  if (expect_windows())
    return "Os { code: " + std::to_string(windows_code) + ", kind: " + std::string(windows_kind) +
           ", message: \"{*}\" }";
  return "Os { code: " + std::to_string(linux_code) + ", kind: " + std::string(linux_kind) + ", message: \"" +
         std::string(linux_message) + "\" }";
}

}  // namespace kelvane::testing
