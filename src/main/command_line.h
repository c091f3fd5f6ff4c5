// How the program reads its command line: configuration files, the repeat
// interval, "-pause" and "-dry-run". Unknown arguments are ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

// What one start of the program asks for, read once from its arguments.
struct RunRequest {
  std::vector<std::string> config_paths;  // run in this order, each as named
  std::uint64_t repeat_interval = 0;      // seconds between rounds; 0 runs one round
  bool pause = false;                     // wait for enter before exiting
  bool dry_run = false;                   // every job rehearses and changes nothing
};

// The request the arguments make, argument 0 (the program as started)
// first. config_paths: every argument that names a configuration file
// (is_config_argument), argument 0 included, in order; when none does, the
// default file for argument 0; none at all for no arguments.
// repeat_interval: the last number among the arguments after argument 0.
// pause and dry_run: some argument, argument 0 included, asks for it.
RunRequest parse_run_request(const std::vector<std::string>& arguments);

// An optional "+" and one or more ASCII digits, at most 18446744073709551615.
std::optional<std::uint64_t> parse_interval(std::string_view argument);

// Trimmed of white space and lower-cased, the argument is "-pause".
bool is_pause_argument(std::string_view argument);

// Exactly "-dry-run" (case-sensitive, the whole argument).
bool is_dry_run_argument(std::string_view argument);

}  // namespace kelvane
