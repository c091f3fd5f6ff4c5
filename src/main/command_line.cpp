#include "main/command_line.h"

#include "jobs/config_naming.h"
#include "platform/unicode.h"

namespace kelvane {

RunRequest parse_run_request(const std::vector<std::string>& arguments) {
  RunRequest request;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (is_config_argument(argument)) request.config_paths.push_back(argument);
    if (is_pause_argument(argument)) request.pause = true;
    if (is_dry_run_argument(argument)) request.dry_run = true;
    // Argument 0 is the program, whatever it looks like.
    if (i > 0)
      if (auto interval = parse_interval(argument)) request.repeat_interval = *interval;
  }
  if (request.config_paths.empty() && !arguments.empty())
    request.config_paths.push_back(default_config_path(arguments[0]));
  return request;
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

bool is_dry_run_argument(std::string_view argument) { return argument == "-dry-run"; }

}  // namespace kelvane
