#include "main/command_line.h"

#include "platform/native_path.h"
#include "platform/unicode.h"

namespace kelvane {

bool is_config_argument(std::string_view argument) {
  std::string lowered = ascii_lower(argument);
  return lowered.size() >= 3 && lowered.compare(lowered.size() - 3, 3, "txt") == 0;
}

std::optional<std::uint64_t> parse_interval(std::string_view argument) {
  if (!argument.empty() && argument.front() == '+') argument.remove_prefix(1);
  if (argument.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : argument) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool is_pause_argument(std::string_view argument) {
  return ascii_lower(trim_white_space(argument)) == "-pause";
}

std::uint64_t repeat_interval(const std::vector<std::string>& arguments) {
  std::uint64_t interval = 0;
  for (std::size_t i = 1; i < arguments.size(); ++i)
    if (auto value = parse_interval(arguments[i])) interval = *value;
  return interval;
}

bool pause_requested(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments)
    if (is_pause_argument(argument)) return true;
  return false;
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

}  // namespace kelvane
