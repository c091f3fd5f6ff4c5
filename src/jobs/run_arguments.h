// What each of kelvane's command-line arguments is: a configuration file, the
// repeat interval, "-pause", "-dry-run", a request for the usage or the
// version, or something kelvane refuses. kelvane and kelvane-explain both
// judge arguments by these rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane {

enum class ArgumentKind { config_file, interval, pause, dry_run, help, version, unknown };

// The kind of an argument after argument 0 (the program itself). A
// configuration file comes first: "60.txt" names a file, not an interval.
// help: "--help", "-h", and "/?" where the system's programs take it.
ArgumentKind classify_argument(std::string_view argument);

// An optional "+" and one or more ASCII digits, at most 18446744073709551615.
std::optional<std::uint64_t> parse_interval(std::string_view argument);

// Trimmed of white space and lower-cased, the argument is "-pause".
bool is_pause_argument(std::string_view argument);

// Exactly "-dry-run" (case-sensitive, the whole argument).
bool is_dry_run_argument(std::string_view argument);

// The argument kelvane takes that an unknown one most likely meant:
// "-dry-run" for "--dry-run", "-n", "--dryrun" or "-Dry-Run", "60" for
// "60s"; none when nothing is close.
std::optional<std::string> near_miss(std::string_view argument);

// The line (without its line end) that refuses an unknown argument: the
// argument, what kelvane takes, and the near miss if there is one.
std::string refusal_text(std::string_view argument);

}  // namespace kelvane
