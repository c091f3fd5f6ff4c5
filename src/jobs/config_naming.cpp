/*
 * Works on names as text and opens no file. Argument 0 goes through file_name_of, which isolates
 * the last component, and default_config_path swaps that name's extension for ".txt"; the folder
 * is dropped, so the result is relative to the current folder. log_path_for makes a similar swap
 * on a native path but keeps the folder. Both count a dot at the start of a name as part of the
 * name.
 */
#include "jobs/config_naming.h"

#include <optional>

#include "platform/unicode.h"

namespace kelvane {

bool is_config_argument(std::string_view argument) {
  std::string lowered = ascii_lower(argument);
  // The size test must come first: for a shorter argument size() - 3 wraps around and compare
  // throws.
  return lowered.size() >= 3 && lowered.compare(lowered.size() - 3, 3, "txt") == 0;
}

namespace {

bool is_separator_char(char c) {
  return static_cast<unsigned char>(c) < 0x80 && is_path_separator(static_cast<PathChar>(c));
}

// The last normal component of a path: trailing separators and "."
// components are passed over; "..", a root or nothing at all give none.
std::optional<std::string_view> file_name_of(std::string_view path) {
  // A drive ("C:kelvane.exe") is no part of the file name.
  if (has_drive_letters && path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
    path.remove_prefix(2);
  std::size_t end = path.size();
  for (;;) {
    while (end > 0 && is_separator_char(path[end - 1])) --end;
    std::size_t start = end;
    while (start > 0 && !is_separator_char(path[start - 1])) --start;
    std::string_view name = path.substr(start, end - start);
    if (name == ".") {
      if (start == 0) return std::nullopt;
      // Drops the "." and searches again to its left: "tool/./" ends at 5 after this step, and the
      // next round finds "tool".
      end = start;
      continue;
    }
    if (name.empty() || name == "..") return std::nullopt;
    return name;
  }
}

}  // namespace

std::string default_config_path(std::string_view argument0) {
  std::string stem = "Kelvane";
  if (auto name = file_name_of(argument0)) {
    std::size_t dot = name->rfind('.');
    stem = std::string(dot == std::string_view::npos || dot == 0 ? *name : name->substr(0, dot));
  }
  return stem + ".txt";
}

Path log_path_for(PathView config_path) {
  std::size_t name_start = config_path.size();
  while (name_start > 0 && !is_path_separator(config_path[name_start - 1])) --name_start;
  PathView name = config_path.substr(name_start);
  std::size_t dot = name.rfind(PathChar('.'));
  Path out(config_path);
  if (dot != PathView::npos && dot != 0) out.resize(name_start + dot);
  for (char c : std::string_view(".log")) out += static_cast<PathChar>(c);
  return out;
}

}  // namespace kelvane
