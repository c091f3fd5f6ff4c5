/*
 * Gives an argument the first kind whose test accepts it, and words the refusal for one that no
 * test accepts. parse_interval serves twice: to classify, and in near_miss to check the number
 * left once a unit is cut off. A near miss does not change an argument's kind; refusal_text only
 * adds it to the message as a suggestion.
 */
#include "jobs/run_arguments.h"

#include "jobs/config_naming.h"
#include "platform/process_args.h"
#include "platform/unicode.h"

namespace kelvane {

ArgumentKind classify_argument(std::string_view argument) {
  if (is_config_argument(argument)) return ArgumentKind::config_file;
  if (parse_interval(argument)) return ArgumentKind::interval;
  if (is_pause_argument(argument)) return ArgumentKind::pause;
  if (is_dry_run_argument(argument)) return ArgumentKind::dry_run;
  if (argument == "--help" || argument == "-h" || (slash_question_asks_help && argument == "/?"))
    return ArgumentKind::help;
  if (argument == "--version") return ArgumentKind::version;
  return ArgumentKind::unknown;
}

std::optional<std::uint64_t> parse_interval(std::string_view argument) {
  if (!argument.empty() && argument.front() == '+') argument.remove_prefix(1);
  if (argument.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : argument) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap silently. At value
    // 1844674407370955161 the digit 5 still passes, while 6 lowers the limit to
    // 1844674407370955160 and the argument is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool is_pause_argument(std::string_view argument) {
  return ascii_lower(trim_white_space(argument)) == "-pause";
}

bool is_dry_run_argument(std::string_view argument) { return argument == "-dry-run"; }

std::optional<std::string> near_miss(std::string_view argument) {
  // The word itself, whatever the dashes, slashes, case and white space
  // around it: "--Dry_Run" and "/dryrun" are both "dryrun".
  std::string word;
  // Dashes and underscores go wherever they stand, but a slash only ahead of the first kept
  // character, so "dry/run" keeps its slash and matches nothing.
  for (char c : ascii_lower(trim_white_space(argument)))
    if (c != '-' && c != '_' && !(c == '/' && word.empty())) word += c;
  struct Miss { const char* word; const char* meant; };
  constexpr Miss misses[] = {
      {"dryrun", "-dry-run"}, {"n", "-dry-run"},       {"dry", "-dry-run"},
      {"pause", "-pause"},    {"help", "--help"},      {"?", "--help"},
      {"version", "--version"}, {"v", "--version"},
  };
  for (const Miss& miss : misses)
    if (word == miss.word) return std::string(miss.meant);
  // A repeat interval with its unit: "60s", "+15 s".
  if (word.size() > 1 && word.back() == 's') {
    // "+15 s" without its s is "+15 ", and parse_interval takes no space, hence the trim. The plus
    // stays in the suggestion.
    std::string_view digits = trim_white_space(std::string_view(word).substr(0, word.size() - 1));
    if (parse_interval(digits)) return std::string(digits);
  }
  return std::nullopt;
}

std::string refusal_text(std::string_view argument) {
  std::string text = "kelvane: unknown argument \"" + without_line_breaks(std::string(argument)) +
                     "\": kelvane takes configuration files (names ending in txt), a repeat interval in "
                     "seconds, -pause, -dry-run, --help and --version";
  if (std::optional<std::string> meant = near_miss(argument)) text += "; did you mean " + *meant + "?";
  return text;
}

}  // namespace kelvane
