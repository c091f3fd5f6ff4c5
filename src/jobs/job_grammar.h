// The configuration language: comment and blank lines, macro definitions,
// job lines with their options expanded through macros.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "jobs/job.h"
#include "jobs/macro_table.h"
#include "jobs/strategy.h"
#include "platform/clock.h"

namespace kelvane {

// Macros nest at most this deep: a macro met at this depth is dropped with
// everything it would have given.
inline constexpr int max_macro_depth = 10;

// Watches one pass over a configuration text: where each job came from and
// which lines were reported. Only kelvane-explain gives one; without an
// observer the parser does no extra work. Line numbers count every line of
// the text from 1, blank and comment lines included. Texts are views that
// stay valid only for the duration of the call.
class ParseObserver {
 public:
  virtual ~ParseObserver() = default;

  // One option text met while expanding a job line, with the macro names it
  // came through: the one named on the line first, the innermost last. No
  // names for an option written on the line itself.
  struct Option {
    std::string_view text;
    std::vector<std::string_view> macros;
  };

  enum class Drop {
    repeated,  // the text was met before for this job (also a macro naming itself)
    too_deep,  // a macro met at max_macro_depth or deeper
  };

  // A definition line stored name = definition.
  virtual void macro_defined(std::size_t /*line*/, std::string_view /*name*/, std::string_view /*definition*/) {}
  // A job made from a line. options: the texts that reached the job, in
  // expansion order (its filter rules and strategy options interleaved as
  // they came). took_default: the line had no options and took the macro
  // default.
  virtual void job_made(std::size_t /*line*/, const Job& /*job*/, const std::vector<Option>& /*options*/,
                        bool /*took_default*/) {}
  // An option that gave nothing to the job being made from the line.
  virtual void option_dropped(std::size_t /*line*/, const Option& /*option*/, Drop /*why*/) {}
  // A line reported and dropped; message is exactly the report's.
  virtual void line_reported(std::size_t /*line*/, std::string_view /*message*/) {}
};

// A line that made neither a job nor a macro, and the message the program
// prints about it as an error: "#  ignore invalid cfg line {line}", or
// "Fail to parse job line \"{line}\", {placeholder error}".
struct LineReport {
  std::size_t line = 0;
  std::string message;
};

// What one pass over a configuration text gives.
struct ParsedJobs {
  std::vector<Job> jobs;            // in file order
  std::vector<LineReport> reports;  // in line order
};

// The state of one pass over a configuration text: the jobs made so far,
// the macros defined so far (a line sees only the definitions above it), the
// instant the time placeholders take their values from, and the reports
// about bad lines.
class JobParser {
 public:
  explicit JobParser(const LocalDateTime& now, ParseObserver* observer = nullptr) : now_(now), observer_(observer) {}

  // Handles one line that is already trimmed, not empty and not a comment:
  // adds at most one job or one macro, or reports the line and drops it.
  // line_number goes into the report and to the observer.
  void parse_line(std::string_view line, std::size_t line_number = 0);

  const std::vector<Job>& jobs() const { return parsed_.jobs; }
  const std::vector<LineReport>& reports() const { return parsed_.reports; }
  ParsedJobs take_parsed() { return std::move(parsed_); }

  // Option texts met while expanding the options of one job line.
  using SeenSet = std::unordered_set<std::string_view>;

  // Expands one option through the macros, appending the option texts it
  // gives to out. depth is 0 for an option written on the job line. A text
  // already in seen gives nothing; a macro met at max_macro_depth or deeper
  // gives nothing. The views in out point into text's storage or into
  // macro definitions, so they are valid until the next definition.
  void expand_option(std::string_view text, int depth, SeenSet& seen, std::vector<std::string_view>& out) const;

 private:
  // Where the options of the line being expanded come from, for the observer.
  struct Trace {
    std::size_t line = 0;
    std::vector<std::string_view> chain;  // the macros being expanded, outermost first
    std::vector<ParseObserver::Option> options;
  };
  void expand(std::string_view text, int depth, SeenSet& seen, std::vector<std::string_view>& out,
              Trace* trace) const;
  void report(std::size_t line_number, std::string message);

  ParsedJobs parsed_;
  MacroTable macros_;
  LocalDateTime now_;
  ParseObserver* observer_;
};

// The jobs of a whole configuration text, in file order, and a report for
// each bad line, which is skipped. Nothing is printed. now is the instant
// the time placeholders of every line take their values from. An observer,
// when given, hears of every definition, job and report with its line number.
ParsedJobs parse_jobs(std::string_view text, const LocalDateTime& now, ParseObserver* observer = nullptr);

// The same with the local clock read once.
ParsedJobs parse_jobs(std::string_view text);

}  // namespace kelvane
