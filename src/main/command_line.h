// How the program reads its command line: configuration files, the repeat
// interval, "-pause" and "-dry-run". Unknown arguments are ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// "-dry-run" is read again by every job, so it lives with the strategy.
#include "sync/strategy.h"

namespace kelvane {

// Lower-cased, the argument ends with "txt" (no dot needed, nothing trimmed).
bool is_config_argument(std::string_view argument);

// An optional "+" and one or more ASCII digits, at most 18446744073709551615.
std::optional<std::uint64_t> parse_interval(std::string_view argument);

// Trimmed of white space and lower-cased, the argument is "-pause".
bool is_pause_argument(std::string_view argument);

// The last number among the arguments after argument 0; 0 when there is none.
std::uint64_t repeat_interval(const std::vector<std::string>& arguments);

bool pause_requested(const std::vector<std::string>& arguments);

// "{stem}.txt" for argument 0's file name (my.tool.exe gives my.tool.txt);
// "Kelvane.txt" when argument 0 has no file name.
std::string default_config_path(std::string_view argument0);

}  // namespace kelvane
