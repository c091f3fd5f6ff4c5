// kelvane-explain's command line:
//   kelvane-explain [--strict] [--quiet] [--outcome] CONFIG.txt [PATH...]
//   kelvane-explain --last-run CONFIG.txt [HOURS]
//   kelvane-explain --help | --version | /? (Windows)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"

namespace kelvane {

// Exit status for a command line that cannot be followed.
inline constexpr int explain_usage_exit = 2;

struct ExplainRequest {
  bool help = false;
  bool version = false;
  bool strict = false;  // warnings give exit status 1
  bool quiet = false;   // only the warnings and errors
  bool outcome = false; // rehearse the jobs: what tonight's run does with each path
  bool last_run = false; // judge the last run from the log instead
  std::optional<std::uint32_t> hours;  // with last_run: how recent it must be
  std::string config_path;
  std::vector<std::string> paths;
  // Near misses of kelvane's own arguments ("--dry-run"), which kelvane
  // would refuse: each is a warning about the file as a whole.
  std::vector<std::string> refused_run_arguments;
};

// The request the arguments make (argument 0, the program, first), or the
// text of what is wrong with them. "--" ends the options, so that a path
// may begin with "-".
struct ExplainArguments {
  std::optional<ExplainRequest> request;
  std::string error;
};
ExplainArguments parse_explain_arguments(const std::vector<std::string>& arguments);

// The text of --help.
std::string explain_usage();

// The whole program: reads the configuration file, prints the report to
// standard output (usage errors to standard error) and returns the exit
// status: 0 without errors, 1 for warnings under --strict, 2 for errors or
// a wrong command line. now is the instant for the time placeholders.
int explain_main(const std::vector<std::string>& arguments, Console& console, const LocalDateTime& now,
                 std::string_view version);

}  // namespace kelvane
