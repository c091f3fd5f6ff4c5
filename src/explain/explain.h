// What kelvane-explain finds in a configuration text: every job as the
// program would build it, where each option came from, the strategy it
// resolves to, which rule decides for given paths, and the warnings and
// errors worth a look before the program runs. Everything comes from the
// program's own parser, filter and strategy; this only looks at the results.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/job.h"
#include "jobs/strategy.h"
#include "platform/clock.h"
#include "platform/native_path.h"

namespace kelvane {

enum class Severity { warning, error };

// One line of advice, without a line end. line is the configuration line it
// is about, 0 for the file as a whole.
struct Finding {
  Severity severity = Severity::warning;
  std::size_t line = 0;
  std::string text;
};

// An option text as the job holds it, with the macros it came through, the
// one named on the job line first; none when it was written on the line.
struct ExplainedOption {
  std::string text;
  std::vector<std::string> macros;
};

struct ExplainedRule {
  ExplainedOption option;
  bool accept = true;                   // a keep rule; false for an ignore rule ("!")
  std::optional<std::string> invalid;   // the program's message when the pattern does not compile
};

// What tonight's run would do with one path, as a rehearsal of the job
// found: action is "add", "update", "replace", "delete", "nothing" or
// "error", why says what decided it.
struct PathOutcome {
  std::string action;
  std::string why;
};

// The verdict of a job's rules on one path.
struct PathVerdict {
  std::string path;                 // as given
  bool accepted = false;            // the file takes part in the job
  std::optional<std::size_t> rule;  // the deciding rule's index; none when no rule matches
  // A path asked about as an absolute path is judged as the path below the
  // job's folder it lies in: that path ("docs/a.txt") and which folder
  // ("source" or "target"). Outside both, the job never sees it: outside
  // is set and nothing is judged.
  std::optional<std::string> below;
  const char* below_folder = nullptr;
  bool outside = false;
  std::optional<PathOutcome> outcome;  // with --outcome, for a job that runs
};

struct ExplainedJob {
  std::size_t line = 0;
  std::string source;  // as the program shows it, placeholders replaced
  std::string target;
  bool target_has_placeholders = false;
  bool took_default = false;  // no options on the line, so the macro default
  std::vector<ExplainedRule> rules;
  std::vector<ExplainedOption> strategy_options;
  Strategy strategy;
  // False when a rule does not compile: the program stops at this job, so no
  // path is judged.
  bool judged = false;
  std::vector<PathVerdict> verdicts;  // one per path asked about, in order
  std::vector<Finding> findings;      // about this job, each with the job's line
  Job job;                            // as the parser made it
  // The part of the target that is the same at every run: the target
  // itself, or the folders above its first one with a time placeholder
  // (empty when that is the first).
  Path fixed_target;
  // With --outcome, the counts of the job's rehearsal ("add 3, delete 0,
  // update 1, replace 0, error 0").
  std::optional<std::string> rehearsal;
  // With --outcome and versions on: the rehearsal's lines of earlier
  // versions, without their "# " ("earlier versions kept in ...: 2 files").
  std::vector<std::string> rehearsed_versions;
};

struct Explanation {
  std::vector<ExplainedJob> jobs;  // in file order
  // Findings about lines that made no job (bad lines, definitions) and about
  // the file as a whole, in line order.
  std::vector<Finding> findings;
  // The job whose invalid rule makes the program stop (exit status 101):
  // later jobs never run. An index into jobs.
  std::optional<std::size_t> stops_at;
  std::vector<std::string> paths;  // the paths asked about
  // Remarks on those paths, which are no fault of the file.
  std::vector<std::string> notes;

  std::size_t count(Severity severity) const;
};

// 2 when there is an error, 1 when there are warnings and strict is set,
// otherwise 0.
int exit_status(const Explanation& explanation, bool strict);

// The text between double quotes, as the findings show patterns and folders.
std::string in_quotes(std::string_view text);

// Explains a configuration text (the whole file, UTF-8) with its time
// placeholders replaced from now, judging each of paths (relative paths
// such as docs/a.txt) by every job. An absolute path is judged as the path
// below the job's source (or target) it lies in. Reads no folder.
Explanation explain_text(std::string_view text, const LocalDateTime& now, const std::vector<std::string>& paths);

// Reads the configuration file first, exactly as the program would, without
// ever writing it: a missing, unreadable or non-UTF-8 file gives one error.
// Then looks at the folders of the jobs on disk, reading only (see
// check_folders); with outcome, rehearses the jobs to tell what tonight's
// run does with each path.
Explanation explain_file(std::string_view config_path, const LocalDateTime& now,
                         const std::vector<std::string>& paths, bool outcome = false);

}  // namespace kelvane
