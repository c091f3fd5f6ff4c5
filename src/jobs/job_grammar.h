// The configuration language: comment and blank lines, macro definitions,
// job lines with their options expanded through macros.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "jobs/job.h"
#include "jobs/macro_table.h"
#include "platform/clock.h"
#include "sync/run_log.h"

namespace kelvane {

// True exactly for "+add", "+delete", "+update", "+replace", "-add",
// "-delete", "-update", "-replace" and "dry-run".
bool is_strategy_keyword(std::string_view text);

// Macros nest at most this deep: a macro met at this depth is dropped with
// everything it would have given.
inline constexpr int max_macro_depth = 10;

// The state of one pass over a configuration text: the jobs made so far,
// the macros defined so far (a line sees only the definitions above it), the
// instant the time placeholders take their values from, and the log that
// receives the reports about bad lines.
class JobParser {
 public:
  JobParser(RunLog& runlog, const LocalDateTime& now) : now_(now), runlog_(runlog) {}

  // Handles one line that is already trimmed, not empty and not a comment:
  // adds at most one job or one macro, or reports the line and drops it.
  void parse_line(std::string_view line);

  const std::vector<Job>& jobs() const { return jobs_; }
  std::vector<Job> take_jobs() { return std::move(jobs_); }

  // Option texts met while expanding the options of one job line.
  using SeenSet = std::unordered_set<std::string_view>;

  // Expands one option through the macros, appending the option texts it
  // gives to out. depth is 0 for an option written on the job line. A text
  // already in seen gives nothing; a macro met at max_macro_depth or deeper
  // gives nothing. The views in out point into text's storage or into
  // macro definitions, so they are valid until the next definition.
  void expand_option(std::string_view text, int depth, SeenSet& seen, std::vector<std::string_view>& out) const;

 private:
  std::vector<Job> jobs_;
  MacroTable macros_;
  LocalDateTime now_;
  RunLog& runlog_;
};

// The jobs of a whole configuration text, in file order. Bad lines are
// reported to the log and skipped. now is the instant the time placeholders
// of every line take their values from.
std::vector<Job> parse_jobs(std::string_view text, RunLog& log, const LocalDateTime& now);

// The same with the local clock read once.
std::vector<Job> parse_jobs(std::string_view text, RunLog& log);

}  // namespace kelvane
