// The configuration language: comment and blank lines, macro definitions,
// job lines with their options expanded through macros.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "jobs/job.h"
#include "platform/clock.h"
#include "sync/run_log.h"

namespace kelvane {

// True exactly for "+add", "+delete", "+update", "+replace", "-add",
// "-delete", "-update", "-replace" and "dry-run".
bool is_strategy_keyword(std::string_view text);

// The jobs of a whole configuration text, in file order. Bad lines are
// reported to the log and skipped. now is the instant the time placeholders
// of every line take their values from.
std::vector<Job> parse_jobs(std::string_view text, RunLog& log, const LocalDateTime& now);

// The same with the local clock read once.
std::vector<Job> parse_jobs(std::string_view text, RunLog& log);

}  // namespace kelvane
