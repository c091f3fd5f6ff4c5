// kelvane-explain --last-run: whether the last run of a configuration was
// sound, read from the log beside it, for a scheduler's monitoring step.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace kelvane {

// The exit statuses of --last-run.
inline constexpr int last_run_sound = 0;
inline constexpr int last_run_errors = 1;
inline constexpr int last_run_unknown = 2;  // no log, a run that did not end, or one too old

struct LastRunVerdict {
  int status = last_run_unknown;
  std::string text;  // what to print: one line, then for errors the jobs and the first error lines
};

// What a log's text says of its run, by itself: every job it opened ended
// (counter line and closing line) and as many jobs ended as expected_jobs,
// or it ended at an invalid rule; the errors counted (a configuration file
// that could not be read, or was missing, counts as one); a line per job.
struct LogReading {
  bool whole = false;
  std::size_t jobs_ended = 0;
  std::uint64_t errors = 0;  // the jobs' error counters and the error lines outside jobs
  std::string job_lines;     // "  {source} -> {target}: add 1, ... error 0\n" per job
  std::string first_errors;  // the first error lines, as the console shows them, indented
};
LogReading read_log_text(std::string_view log, std::size_t expected_jobs);

// Judges the last run of the configuration at config_path from its log:
// sound when it ended whole with no error (and, with max_hours, ended, by
// the log's last write, less than that many hours before now).
LastRunVerdict judge_last_run(std::string_view config_path, std::optional<std::uint32_t> max_hours, WallTime now);

}  // namespace kelvane
