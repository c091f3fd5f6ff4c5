// The program's run cycle: every configuration file once, then the pause or
// the repeat loop.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/command_line.h"
#include "platform/console.h"
#include "sync/sync_job.h"

namespace kelvane {

inline constexpr int invalid_pattern_exit = 101;
inline constexpr int refused_argument_exit = 2;

// Runs one configuration file: its log, its jobs in order. dry_run is the
// command line's switch: "dry-run" joins each job's strategy options (see
// apply_dry_run_switch). Stops at the first job that asks the process to end.
std::optional<ProcessStop> run_configuration(std::string_view config_path, bool dry_run, Console& console);

// Runs every configuration file of the request, in order.
std::optional<ProcessStop> run_configurations(const RunRequest& request, Console& console);

// The whole program; returns the exit status. version is what --version shows.
int program_main(const std::vector<std::string>& arguments, Console& console, std::string_view version);

}  // namespace kelvane
