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

// An optional "+" and one or more ASCII digits, at most 18446744073709551615.
std::optional<std::uint64_t> parse_interval(std::string_view argument);

// Trimmed of white space and lower-cased, the argument is "-pause".
bool is_pause_argument(std::string_view argument);

// The last number among the arguments after argument 0; 0 when there is none.
std::uint64_t repeat_interval(const std::vector<std::string>& arguments);

bool pause_requested(const std::vector<std::string>& arguments);

}  // namespace kelvane
