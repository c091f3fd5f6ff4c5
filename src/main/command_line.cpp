#include "main/command_line.h"

#include "platform/unicode.h"

namespace kelvane {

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

}  // namespace kelvane
