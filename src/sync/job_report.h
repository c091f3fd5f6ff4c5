// A job's counters and the block of lines that frames its work: banners,
// filter and strategy lines, the counter line with the cost of the
// comparison, and the closing line; or, for a job with an invalid rule, the
// one line it writes instead.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "filter/glob_syntax.h"
#include "output/run_log.h"
#include "platform/clock.h"

namespace kelvane {

// What one job did. Each counter grows by 1 in exactly one place; a dry run
// counts the actions it would take.
struct JobCounts {
  WallTime start;  // when the comparison began
  WallTime end;    // when it ended
  std::uint32_t add = 0;
  std::uint32_t delete_ = 0;  // "delete" is a C++ keyword
  std::uint32_t update = 0;
  std::uint32_t replace = 0;
  std::uint32_t error = 0;  // failed actions, one per failure line
};

// A length of time: whole seconds and a nanosecond part below 1 000 000 000.
struct Duration {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;
};

// end minus start; zero when end is earlier (the clock was set back).
Duration elapsed(WallTime start, WallTime end);

// The duration in the largest unit that keeps a whole number of at least 1
// (s, ms, µs, ns), with the fraction's trailing zeros removed: 1.5s,
// 12.3456ms, 1µs, 0ns.
std::string format_duration(Duration duration);

// Eighty "#".
inline constexpr std::string_view banner =
    "################################################################################";

// The texts joined by " | "; the empty text for no texts.
std::string join_options(const std::vector<std::string>& texts);

// The opening banner.
void write_job_opening(RunLog& log);

// "# filter: {}", "# strategy: {}" with the texts as the job holds them, and
// the second banner.
void write_job_header(RunLog& log, const std::vector<std::string>& filter_rules,
                      const std::vector<std::string>& strategy_options);

// "# stat: add {}, delete {}, update {}, replace {}, error {}, cost {}" and
// the closing "#".
void write_job_footer(RunLog& log, const JobCounts& counts);

// The one line a job writes, as an error, when a rule text is no valid
// pattern; the process then stops:
// "Invalid glob pattern: {rule text}, {glob error}, exit".
std::string invalid_pattern_line(std::string_view rule_text, const GlobError& error);

// The one line of a job that is not run because its options hold dry-run
// with a sign (signed_dry_run); line is the job's line, 0 for none.
std::string misread_dry_run_line(std::size_t line, std::string_view option);

}  // namespace kelvane
