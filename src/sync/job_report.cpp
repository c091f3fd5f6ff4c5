/*
 * Turns a job's counters, rule texts and clock readings into the lines that frame it in the log.
 * The write functions keep no state, so the blocks come out in the order the caller asks for them:
 * opening, header, footer. The footer gets its cost by passing the two wall times through elapsed
 * and the result through format_duration. The two functions for a job that does not run only build
 * their text and leave the writing to the caller.
 */
#include "sync/job_report.h"

namespace kelvane {

Duration elapsed(WallTime start, WallTime end) {
  if (end.seconds < start.seconds || (end.seconds == start.seconds && end.nanos < start.nanos)) return {};
  // Unsigned arithmetic: the difference of two valid readings always fits.
  std::uint64_t seconds = static_cast<std::uint64_t>(end.seconds) - static_cast<std::uint64_t>(start.seconds);
  std::uint32_t nanos;
  if (end.nanos >= start.nanos) {
    nanos = end.nanos - start.nanos;
  } else {
    // Borrows one second. It cannot wrap below zero: with fewer nanos and an end not before the
    // start, end.seconds is the larger. From 1 s 900000000 ns to 3 s 100000000 ns, 2 becomes 1 and
    // nanos 200000000, shown as 1.2s.
    seconds -= 1;
    nanos = 1'000'000'000u - start.nanos + end.nanos;
  }
  return Duration{seconds, nanos};
}

namespace {

// The fraction as its digits, zero-padded to width, trailing zeros removed.
std::string fraction_digits(std::uint32_t fraction, int width) {
  std::string digits = std::to_string(fraction);
  // The fraction must have at most width digits, or the unsigned subtraction wraps; callers pass a
  // remainder below ten to the power of width. For 1050000 ns the remainder 50000 becomes
  // "050000", then "05", giving 1.05ms; without the padding it would read 1.5ms.
  digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
  digits.erase(digits.find_last_not_of('0') + 1);
  return digits;
}

}  // namespace

std::string format_duration(Duration duration) {
  std::uint64_t number;
  std::uint32_t fraction = 0;
  int width = 0;
  const char* unit;
  if (duration.seconds > 0) {
    number = duration.seconds;
    fraction = duration.nanos;
    width = 9;
    unit = "s";
  } else if (duration.nanos >= 1'000'000) {
    number = duration.nanos / 1'000'000;
    fraction = duration.nanos % 1'000'000;
    width = 6;
    unit = "ms";
  } else if (duration.nanos >= 1'000) {
    number = duration.nanos / 1'000;
    fraction = duration.nanos % 1'000;
    width = 3;
    unit = "\xC2\xB5s";  // µs, U+00B5
  } else {
    number = duration.nanos;
    unit = "ns";
  }
  std::string out = std::to_string(number);
  // A zero fraction must skip this, since trimming its zeros would leave a bare point before the
  // unit.
  if (fraction != 0) {
    out += '.';
    out += fraction_digits(fraction, width);
  }
  out += unit;
  return out;
}

std::string join_options(const std::vector<std::string>& texts) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += " | ";
    out += texts[i];
  }
  return out;
}

void write_job_opening(RunLog& log) { log.write_line(banner); }

void write_job_header(RunLog& log, const std::vector<std::string>& filter_rules,
                      const std::vector<std::string>& strategy_options) {
  log.write_line("# filter: " + join_options(filter_rules));
  log.write_line("# strategy: " + join_options(strategy_options));
  log.write_line(banner);
}

void write_job_footer(RunLog& log, const JobCounts& counts) {
  log.write_line("# stat: add " + std::to_string(counts.add) + ", delete " + std::to_string(counts.delete_) +
                 ", update " + std::to_string(counts.update) + ", replace " + std::to_string(counts.replace) +
                 ", error " + std::to_string(counts.error) + ", cost " + format_duration(elapsed(counts.start, counts.end)));
  log.write_line("#");
}

std::string invalid_pattern_line(std::string_view rule_text, const GlobError& error) {
  std::string line = "Invalid glob pattern: ";
  line.append(rule_text).append(", ").append(error.text()).append(", exit");
  return line;
}

std::string misread_dry_run_line(std::size_t line, std::string_view option) {
  std::string text = "job ";
  if (line != 0) text += "of line " + std::to_string(line) + " ";
  text.append("not run: its option \"").append(option);
  text += "\" is read as a filter rule, not as dry-run; to rehearse it, write dry-run without a sign";
  return text;
}

}  // namespace kelvane
