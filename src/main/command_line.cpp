/*
 * Turns the argument list into a RunRequest and builds the usage text. Parsing only records what
 * was asked; program_main then acts on it, looking at refused arguments first, then help, then
 * version, and only then running configurations. Both functions get the default configuration name
 * from argument 0, so the usage names the file a plain start would use.
 */
#include "main/command_line.h"

#include "jobs/config_naming.h"
#include "platform/process_args.h"

namespace kelvane {

RunRequest parse_run_request(const std::vector<std::string>& arguments) {
  RunRequest request;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // These three tests stand before the check for argument 0 because they apply to the program's
    // own name too.
    if (is_config_argument(argument)) request.config_paths.push_back(argument);
    if (is_pause_argument(argument)) request.pause = true;
    if (is_dry_run_argument(argument)) request.dry_run = true;
    // Argument 0 is the program, whatever it looks like.
    if (i == 0) continue;
    switch (classify_argument(argument)) {
      // The dereference relies on classify_argument answering interval only for text that
      // parse_interval accepts. A later number replaces an earlier one: "60 5" repeats every 5
      // seconds, and a final "0" runs one round.
      case ArgumentKind::interval: request.repeat_interval = *parse_interval(argument); break;
      case ArgumentKind::help: request.help = true; break;
      case ArgumentKind::version: request.version = true; break;
      case ArgumentKind::unknown: request.refused.push_back(argument); break;
      // Nothing to do for these kinds here: the tests at the top of the loop record them.
      case ArgumentKind::config_file:
      case ArgumentKind::pause:
      case ArgumentKind::dry_run: break;
    }
  }
  // The emptiness check guards arguments[0]; with no arguments the list stays empty and no
  // configuration runs.
  if (request.config_paths.empty() && !arguments.empty())
    request.config_paths.push_back(default_config_path(arguments[0]));
  return request;
}

std::string run_usage(std::string_view argument0) {
  const std::string config = default_config_path(argument0);
  // The exit statuses are spelled out as digits in this text, so changing a status that
  // program_main returns means changing it here too. The parentheses around the conditional are
  // needed because + binds tighter than ?:.
  return "Usage: kelvane [CONFIG.txt...] [SECONDS] [-pause] [-dry-run]\n"
         "       kelvane --help | --version\n"
         "\n"
         "Runs the jobs of each configuration file named (an argument whose name\n"
         "ends in \"txt\"), in order; without one, " + config + " in the current\n"
         "folder, written from a commented template when it is missing. Each\n"
         "configuration file's log is written beside it, under the same name\n"
         "with \".log\" (" + path_display(log_path_for(path_from_utf8(config))) + ").\n"
         "\n"
         "  SECONDS     run everything again every SECONDS seconds, for ever\n"
         "  -pause      wait for Enter before ending\n"
         "  -dry-run    report what every job would do and change nothing\n"
         + (slash_question_asks_help ? "  -h, --help, /?  print this text\n" : "  -h, --help  print this text\n") +
         "  --version   print the version\n"
         "\n"
         "Exit status: 0 when the jobs ran (failed actions are the lines of the\n"
         "log that start with \"error\" and a TAB), 2 for an argument kelvane does\n"
         "not take (nothing is read or written then), 75 when another run of a\n"
         "configuration was still working on it (it was not run this time), 101\n"
         "when a selection rule is not a valid pattern.\n"
         "\n"
         "Check a configuration without running it: kelvane-explain CONFIG.txt\n"
         "Manual: " + std::string(manual_hint) + ".\n";
}

}  // namespace kelvane
