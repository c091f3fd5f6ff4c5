/*
 * Turns the kelvane-explain command line into a request and carries it out: a help or version
 * text, a verdict on the last run, or an explanation of a configuration file. explain_main hands
 * the arguments to parse_explain_arguments, which either fills an ExplainRequest or gives an error
 * text, and reads nothing from disk. Only a parsed request goes further, and its result is written
 * to the console in one piece before the exit status is returned. Arguments that kelvane itself
 * would refuse travel with the request and join the explanation as warnings, so they count like
 * those about the file.
 */
#include "explain/explain_cli.h"

#include "explain/explain.h"
#include "explain/explain_report.h"
#include "explain/last_run.h"
#include "jobs/run_arguments.h"

namespace kelvane {

// Options and plain arguments may be mixed in any order: the first plain one is the configuration
// file, the rest are paths. What depends on the whole line, such as --last-run reading a path as
// HOURS, is settled after the loop. On failure the request is empty and the error text is set.
ExplainArguments parse_explain_arguments(const std::vector<std::string>& arguments) {
  ExplainRequest request;
  bool options_done = false;
  bool have_config = false;
  // Starts at 1 because the first element is the program's own name.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Help and version are asked for as kelvane is asked, "/?" included.
    const ArgumentKind kind = options_done ? ArgumentKind::unknown : classify_argument(argument);
    // Tested before the check for a leading dash, since "/?" has none and would otherwise be taken
    // for the configuration file.
    if (kind == ArgumentKind::help || kind == ArgumentKind::version) {
      (kind == ArgumentKind::help ? request.help : request.version) = true;
      continue;
    }
    // A lone "-" fails the size test and counts as a plain argument, as does everything after
    // "--", a second "--" included.
    if (!options_done && argument.size() > 1 && argument[0] == '-') {
      if (argument == "--") {
        options_done = true;
      } else if (argument == "--strict") {
        request.strict = true;
      } else if (argument == "--quiet" || argument == "-q") {
        request.quiet = true;
      } else if (argument == "--outcome") {
        request.outcome = true;
      } else if (argument == "--last-run") {
        request.last_run = true;
      } else if (kind == ArgumentKind::pause || kind == ArgumentKind::dry_run) {
        // kelvane's own switches, so that its command line can be checked as written.
      } else if (near_miss(argument)) {
        // Kept rather than refused, so the file is still explained; explain_main turns each into a
        // warning.
        request.refused_run_arguments.push_back(argument);
      } else {
        return {std::nullopt, "unknown option " + argument};
      }
      continue;
    }
    if (!have_config) {
      request.config_path = argument;
      have_config = true;
    } else {
      request.paths.push_back(argument);
    }
  }
  // Help and version need no file, but a wrong option beside them is still an error.
  if (!have_config && !request.help && !request.version) return {std::nullopt, "no configuration file named"};
  if (request.last_run) {
    if (request.paths.size() > 1) return {std::nullopt, "--last-run takes one configuration file and HOURS"};
    if (!request.paths.empty()) {
      const std::string& text = request.paths.front();
      std::uint64_t hours = 0;
      // Six digits at most keep the value at 999999 or below, so the cast to 32 bits further down
      // loses nothing.
      bool digits = !text.empty() && text.size() <= 6;
      for (char c : text) {
        digits = digits && c >= '0' && c <= '9';
        // "24" gives 2, then 2 * 10 + 4 = 24. After the first character that is no digit, digits
        // stays false and the sum stops.
        if (digits) hours = hours * 10 + static_cast<std::uint64_t>(c - '0');
      }
      // Zero is refused too, so "000" fails here although it is all digits.
      if (!digits || hours == 0) return {std::nullopt, "HOURS is a whole number of hours, not " + text};
      request.hours = static_cast<std::uint32_t>(hours);
      // The argument was a number of hours, so it must not remain as a path to judge.
      request.paths.clear();
    }
  }
  return {std::move(request), {}};
}

// The first line is repeated in explain_main's error message, and the exit statuses described here
// are promises to scripts: change them together with the code.
std::string explain_usage() {
  return "Usage: kelvane-explain [--strict] [--quiet] [--outcome] CONFIG.txt [PATH...]\n"
         "       kelvane-explain --last-run CONFIG.txt [HOURS]\n"
         "       kelvane-explain --help | --version\n"
         "\n"
         "Explains a kelvane configuration file without running it or changing\n"
         "anything: for every job, in file order, its line, source and target (time\n"
         "placeholders replaced from the current time), its filter rules with the\n"
         "macros they came from, its strategy options and the switches they resolve\n"
         "to, and warnings about rules and options that cannot work as meant.\n"
         "It also reads (never writes) the jobs' folders: a source that is missing\n"
         "or unreadable is an error, and so are a target whose disk looks absent,\n"
         "a source with no file while its target holds some, a run that would\n"
         "delete most of its target, and dry-run written with a sign; unreadable\n"
         "folders below the source, names the target cannot hold and relative\n"
         "folders are warnings.\n"
         "Each PATH, relative to a job's folders (docs/a.txt) or an absolute path\n"
         "below its source, is judged by every job: which rule decides, and\n"
         "whether the file takes part.\n"
         "\n"
         "Options:\n"
         "  --strict    exit with status 1 when there are warnings\n"
         "  -q, --quiet print only the warnings and errors, as FILE:LINE: KIND: TEXT\n"
         "  --outcome   rehearse every job as kelvane -dry-run would, reading both\n"
         "              folders and writing nothing, not even the log, and tell for\n"
         "              each PATH what tonight's run does with it and why\n"
         "  --last-run  tell from the log beside CONFIG.txt whether its last run was\n"
         "              sound, in one line: exit status 0 when it ended whole with no\n"
         "              error (and, with HOURS, less than HOURS hours ago), 1 when it\n"
         "              counted errors (then a line per job and the first errors), 2\n"
         "              when there is no log, the run did not end (cut off, or still\n"
         "              running) or it ended HOURS hours ago or longer\n"
         "  -h, --help  print this text (on Windows also /?)\n"
         "  --version   print the version\n"
         "  --          end the options; a PATH may then begin with \"-\"\n"
         "\n"
         "kelvane's own -pause and -dry-run may stand among the options, so that\n"
         "kelvane's command line can be checked as written; a near miss of one of\n"
         "kelvane's arguments (--dry-run, -n) is a warning: kelvane would refuse it.\n"
         "\n"
         "Exit status: 0 when the file has no error, 1 when it has warnings and\n"
         "--strict is given, 2 when it has errors (a bad line, an invalid pattern,\n"
         "a file that cannot be read) or the command line is wrong.\n";
}

// Help wins over version, and both over --last-run, whatever their order on the command line.
int explain_main(const std::vector<std::string>& arguments, Console& console, const LocalDateTime& now,
                 std::string_view version) {
  ExplainArguments parsed = parse_explain_arguments(arguments);
  if (!parsed.request) {
    console.write_err("kelvane-explain: " + parsed.error + "\n" +
                      "Usage: kelvane-explain [--strict] [--quiet] [--outcome] CONFIG.txt [PATH...]\n");
    return explain_usage_exit;
  }
  const ExplainRequest& request = *parsed.request;
  if (request.help) {
    console.write_out(explain_usage());
    return 0;
  }
  if (request.version) {
    console.write_out(std::string("kelvane-explain ").append(version).append("\n"));
    return 0;
  }
  if (request.last_run) {
    // The age of the run is measured against a fresh clock reading; now serves the explanation and
    // its report.
    LastRunVerdict verdict = judge_last_run(request.config_path, request.hours, wall_clock_now());
    console.write_out(verdict.text);
    return verdict.status;
  }
  Explanation explanation = explain_file(request.config_path, now, request.paths, request.outcome);
  std::vector<Finding> refused;
  for (const std::string& argument : request.refused_run_arguments)
    refused.push_back({Severity::warning, 0,
                       "an argument kelvane would refuse: \"" + argument + "\" (did you mean " + *near_miss(argument) +
                           "?)"});
  // Goes in front to keep the findings in line order, and before the output and exit_status so
  // that both see it: with --strict, a stray -n alone makes the status 1.
  explanation.findings.insert(explanation.findings.begin(), refused.begin(), refused.end());
  // --quiet changes only what is printed; the exit status comes from the same explanation either
  // way.
  console.write_out(request.quiet ? format_findings(explanation, request.config_path)
                                  : format_report(explanation, request.config_path, now));
  return exit_status(explanation, request.strict);
}

}  // namespace kelvane
