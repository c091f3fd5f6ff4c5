/*
 * Turns a run's state into the console's title. After start_run and start_job, start_scan and
 * start_acting each reset the shared count and show their phase at once; the counts that follow go
 * through a timed filter. end_run puts the old title back.
 */
#include "output/run_progress.h"

namespace kelvane {

namespace {

// "kelvane: backup.txt, job 2 of 3": which run, after what moves.
std::string job_part(std::string_view config, std::size_t job, std::size_t jobs) {
  return " - kelvane: " + std::string(config) + ", job " + std::to_string(job) + " of " + std::to_string(jobs);
}

}  // namespace

std::string RunProgress::grouped(std::size_t number) {
  std::string digits = std::to_string(number);
  // Works from the right so positions still to come do not shift: 1234567 becomes 1234,567, then
  // 1,234,567.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
}

std::string RunProgress::scan_title(std::string_view config, std::size_t job, std::size_t jobs,
                                    std::string_view what, std::size_t files) {
  return "scanning " + std::string(what) + ", " + grouped(files) + " files found" + job_part(config, job, jobs);
}

// A total of zero takes the 100 branch, which also avoids dividing by zero.
std::string RunProgress::acting_title(std::string_view config, std::size_t job, std::size_t jobs, std::size_t done,
                                      std::size_t total) {
  // Rounded down: 100 % only once every path is done.
  const std::size_t share = done >= total ? 100 : done * 100 / total;
  return std::to_string(share) + " % - " + grouped(done) + " of " + grouped(total) + " paths done" +
         job_part(config, job, jobs);
}

void RunProgress::start_run(std::string_view config, std::size_t job_count) {
  // While this is false, the phase calls and end_run leave the title alone.
  active_ = job_count > 0 && console_.has_title();
  config_ = config;
  jobs_ = job_count;
}

// Shows nothing itself; the number appears with the next title.
void RunProgress::start_job(std::size_t number) { job_ = number; }

void RunProgress::start_scan(std::string_view what) {
  if (!active_) return;
  acting_ = false;
  what_ = what;
  count_ = 0;
  show(true);
}

// Callers test active_ first. A count held back by the interval is still stored.
void RunProgress::count(std::size_t count) {
  count_ = count;
  show(false);
}

void RunProgress::start_acting(std::size_t total) {
  if (!active_) return;
  acting_ = true;
  count_ = 0;
  total_ = total;
  show(true);
}

void RunProgress::end_run() {
  if (!active_) return;
  // Cleared so that a repeated call, as from a destructor after close, does nothing.
  active_ = false;
  console_.restore_title();
}

void RunProgress::show(bool force) {
  const WallTime now = clock_();
  const std::int64_t now_ms = now.seconds * 1000 + now.nanos / 1000000;
  // A clock set back starts a new interval rather than stopping the display.
  if (!force && now_ms - last_ms_ < interval_ms && now_ms >= last_ms_) return;
  // Forced titles restart the interval too.
  last_ms_ = now_ms;
  console_.show_title(acting_ ? acting_title(config_, job_, jobs_, count_, total_)
                              : scan_title(config_, job_, jobs_, what_, count_));
}

}  // namespace kelvane
