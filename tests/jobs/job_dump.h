// One-line descriptions of parsed jobs, so a parser case fits in one row:
//   [D:\A] [E:\B] rules [!**/.git/**] [**/*] strategy [+add] [-delete]
// Brackets keep blanks at the ends of a field visible. The parser's reports
// show as the program prints them.
#pragma once

#include <string>
#include <vector>

#include "jobs/job.h"
#include "jobs/job_grammar.h"
#include "platform/native_path.h"
#include "platform/unicode.h"

namespace kelvane::testing {

// The folder exactly as parsed, as UTF-8: path_display would hide a CR the
// parser kept.
inline std::string folder_text(const Path& path) {
  if constexpr (sizeof(PathChar) == 1)
    return std::string(path.begin(), path.end());
  else
    return utf16_to_utf8(std::u16string(path.begin(), path.end()));
}

inline std::string dump(const Job& job) {
  std::string out = "[" + folder_text(job.source) + "] [" + folder_text(job.target) + "] rules";
  for (const std::string& rule : job.filter_rules) out += " [" + rule + "]";
  out += " strategy";
  for (const std::string& option : job.strategy_options) out += " [" + option + "]";
  return out;
}

// One line per job, each ended by "\n"; empty for no jobs.
inline std::string dump(const std::vector<Job>& jobs) {
  std::string out;
  for (const Job& job : jobs) out += dump(job) + "\n";
  return out;
}

// The reports' messages as they reach standard error: each with a line end.
inline std::string report_lines(const std::vector<LineReport>& reports) {
  std::string out;
  for (const LineReport& report : reports) out += report.message + "\n";
  return out;
}

}  // namespace kelvane::testing
