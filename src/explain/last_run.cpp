/*
 * Judges a finished run from its log text alone and turns the result into an exit status with a
 * message. judge_last_run loads the log beside the configuration, counts the jobs the
 * configuration holds now, and hands both to read_log_text, which walks the lines once as a small
 * state machine. The reading it returns is then tested in a fixed order: whether the run ended,
 * whether it is too old, whether it had errors. The first test that fails decides the verdict, so
 * the error counts only matter for a run known to be complete and recent.
 */
#include "explain/last_run.h"

#include <vector>

#include "jobs/config_file.h"
#include "jobs/config_naming.h"
#include "jobs/job_grammar.h"
#include "platform/file_tree.h"
#include "platform/native_file.h"
#include "platform/native_path.h"
#include "sync/job_report.h"

namespace kelvane {

namespace {

constexpr std::size_t errors_shown = 5;

// substr clamps to the text's length, so a text shorter than prefix compares unequal instead of
// throwing.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string plural(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "{n} minutes" below two hours, whole hours above.
std::string age_text(std::int64_t seconds) {
  // A log stamped later than now, as after a clock change, counts as zero minutes old. Divisions
  // round down: 7199 seconds give "119 minutes", 7200 give "2 hours".
  if (seconds < 0) seconds = 0;
  if (seconds < 7200) return plural(static_cast<std::uint64_t>(seconds / 60), "minute", "minutes");
  return plural(static_cast<std::uint64_t>(seconds / 3600), "hour", "hours");
}

// The error counter of a counter line; 0 where it shows none.
std::uint64_t error_counter(std::string_view stat) {
  const std::size_t at = stat.find(", error ");
  if (at == std::string_view::npos) return 0;
  std::uint64_t n = 0;
  for (std::size_t i = at + 8; i < stat.size() && stat[i] >= '0' && stat[i] <= '9'; ++i) n = n * 10 + (stat[i] - '0');
  return n;
}

}  // namespace

LogReading read_log_text(std::string_view log, std::size_t expected_jobs) {
  LogReading reading;
  // A run writes whole lines: a last line without its end was cut off.
  const bool ends_whole = !log.empty() && log.back() == '\n';
  // These are views into log, not copies, so what the reading keeps is copied into its own
  // strings.
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < log.size();) {
    std::size_t end = log.find('\n', at);
    if (end == std::string_view::npos) break;  // the cut-off line says nothing
    lines.push_back(log.substr(at, end - at));
    at = end + 1;
  }
  // A job moves through these places in order: a banner line opens its header, a second banner
  // starts its actions, the "# stat: " line leads to closing, and a lone "#" returns to outside.
  enum class Place { outside, header, actions, closing } place = Place::outside;
  std::string source, target;
  std::size_t error_lines = 0;
  bool stopped = false;  // at an invalid rule: the run's last line
  // Counts each line it is given but keeps only the first few, so the total left out can be told
  // at the end. substr(6) drops the "error" tag and its tab.
  auto note_error = [&](std::string_view line) {
    if (error_lines++ < errors_shown) reading.first_errors.append("  ").append(line.substr(6)).append("\n");
  };
  for (std::string_view line : lines) {
    const bool is_error = starts_with(line, "error\t");
    switch (place) {
      case Place::outside:
        if (line == banner) {
          place = Place::header;
          // Cleared so that a header without these lines cannot show the previous job's folders.
          source.clear();
          target.clear();
        } else if (is_error) {
          note_error(line);
          reading.errors += 1;
          stopped = starts_with(line, "error\tInvalid glob pattern: ");
        }
        break;
      case Place::header:
        // Without ", scanning, " the length wraps to a huge number and substr takes the rest of
        // the line.
        if (line == banner) place = Place::actions;
        else if (starts_with(line, "# from\t ")) source = std::string(line.substr(8, line.find(", scanning, ") - 8));
        else if (starts_with(line, "# to\t ")) target = std::string(line.substr(6, line.find(", scanning, ") - 6));
        break;
      case Place::actions:
        // Shown but not added to errors here, because the job's counter line brings its own error
        // count.
        if (is_error) {
          note_error(line);
        } else if (starts_with(line, "# stat: ")) {
          reading.errors += error_counter(line);
          std::string counters(line.substr(8));
          counters.erase(counters.find(", cost "));
          reading.job_lines += "  " + source + " -> " + target + ": " + counters + "\n";
          place = Place::closing;
        }
        break;
      case Place::closing:
        if (line == "#") {
          reading.jobs_ended += 1;
          place = Place::outside;
        }
        break;
    }
  }
  // The reading line tells a configuration that could not be read, or was
  // missing and got its template: a run that did nothing.
  if (!lines.empty() && starts_with(lines.front(), "# Reading jobs from ")) {
    const std::string_view reading_line = lines.front();
    if (reading_line.find(", failed: ") != std::string_view::npos ||
        reading_line.find(", failed to create it: ") != std::string_view::npos ||
        reading_line.ends_with(", is empty, please config it first.")) {
      reading.errors += 1;
      error_lines += 1;
      reading.first_errors.insert(0, "  " + std::string(reading_line.substr(2)) + "\n");
    }
  }
  // With 7 error lines and 5 shown, this adds "(and 2 more error lines)".
  if (error_lines > errors_shown)
    reading.first_errors += "  (and " + plural(error_lines - errors_shown, "more error line", "more error lines") + ")\n";
  reading.whole = ends_whole && place == Place::outside && !lines.empty() &&
                  starts_with(lines.front(), "# Reading jobs from ") &&
                  (reading.jobs_ended >= expected_jobs || stopped);
  return reading;
}

LastRunVerdict judge_last_run(std::string_view config_path, std::optional<std::uint32_t> max_hours, WallTime now) {
  const Path config = path_from_utf8(config_path);
  const Path log_path = log_path_for(config);
  const std::string shown = path_display(config);
  Result<std::string> log = read_whole_file(log_path);
  if (!log) {
    if (is_missing_file_error(log.error()))
      return {last_run_unknown, "not sound: no log of " + shown + " at " + path_display(log_path) + "\n"};
    return {last_run_unknown,
            "not sound: the log of " + shown + " cannot be read: " + display(log.error()) + "\n"};
  }
  Result<FileStamp> stamp = stamp_of(log_path);
  const std::int64_t age = stamp ? now.seconds - stamp.value().modified.seconds : 0;
  // The jobs the configuration holds now: a run that ended sooner was cut off.
  std::size_t expected_jobs = 0;
  // If the configuration cannot be read, the count stays 0 and the log's own structure decides
  // whether the run was whole.
  if (auto content = read_config_file(config_path)) expected_jobs = parse_jobs(content.value()).jobs.size();
  const LogReading reading = read_log_text(log.value(), expected_jobs);
  if (!reading.whole)
    return {last_run_unknown, "not sound: the last run of " + shown + " did not end (cut off, or still running): " +
                                  std::to_string(reading.jobs_ended) + " of " +
                                  plural(expected_jobs, "job", "jobs") + " ended\n"};
  // An age equal to the limit is already too old: with 24 hours, 86400 seconds fail. The cast
  // widens before multiplying, so large limits do not wrap at 32 bits.
  if (max_hours && age >= static_cast<std::int64_t>(*max_hours) * 3600)
    return {last_run_unknown, "not sound: the last run of " + shown + " ended " + age_text(age) +
                                  " ago, longer ago than " + plural(*max_hours, "hour", "hours") + "\n"};
  if (reading.errors > 0)
    return {last_run_errors, "errors: the last run of " + shown + " ended " + age_text(age) + " ago with " +
                                 plural(reading.errors, "error", "errors") + "\n" + reading.job_lines +
                                 reading.first_errors};
  return {last_run_sound, "sound: the last run of " + shown + " ended " + age_text(age) + " ago, whole and with no error (" +
                              plural(reading.jobs_ended, "job", "jobs") + ")\n"};
}

}  // namespace kelvane
