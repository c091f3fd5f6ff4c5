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
// A configuration was not run because another run of it was still working:
// this start made no backup of it, which a scheduler's history should show.
// sysexits.h's EX_TEMPFAIL ("try again later"), apart from kelvane's 0, 2
// and 101 and from what shells (126, 127, 128 + a signal) and scripts
// around kelvane (1, 3 in examples/windows/backup.cmd) give.
inline constexpr int skipped_run_exit = 75;

// How the run of one or more configuration files ended.
struct ConfigurationRun {
  std::optional<ProcessStop> stop;  // a job asked the process to end
  bool skipped = false;             // a configuration was left to another run of it
};

// Runs one configuration file: its log, its jobs in order, unless another
// run of the same configuration file holds it (then one line on standard
// error, and nothing else is read or written). dry_run is the command
// line's switch: "dry-run" joins each job's strategy options (see
// apply_dry_run_switch). Stops at the first job that asks the process to end.
// A job whose target or source is remote sends up to remote_threads
// operations there at once (see run_job).
ConfigurationRun run_configuration(std::string_view config_path, bool dry_run, Console& console,
                                   std::size_t remote_threads);

// Runs every configuration file of the request, in order.
ConfigurationRun run_configurations(const RunRequest& request, Console& console, std::size_t remote_threads);

// The whole program; returns the exit status. version is what --version
// shows; remote_threads is the build's number for remote volumes.
int program_main(const std::vector<std::string>& arguments, Console& console, std::string_view version,
                 std::size_t remote_threads);

}  // namespace kelvane
