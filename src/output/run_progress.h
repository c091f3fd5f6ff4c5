// Where a run is, shown in the title of the console window or terminal the
// program runs in: the phase with its count, the configuration file and the
// job. Nothing of it reaches standard output, standard error or the log.
// Where there is no title to show (both streams a pipe or a file) every
// call returns at once.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/console.h"

namespace kelvane {

class RunProgress {
 public:
  // Once a phase has been shown, its counts show at most every this often.
  static constexpr std::int64_t interval_ms = 200;

  explicit RunProgress(Console& console, std::function<WallTime()> clock = wall_clock_now)
      : console_(console), clock_(std::move(clock)) {}
  RunProgress(const RunProgress&) = delete;
  RunProgress& operator=(const RunProgress&) = delete;
  ~RunProgress() { end_run(); }

  // True between start_run and end_run where the console has a title.
  bool active() const { return active_; }

  // A configuration file's run of job_count jobs begins; config as named.
  void start_run(std::string_view config, std::size_t job_count);
  // Job number (from 1) begins.
  void start_job(std::size_t number);
  // The scan of a tree begins; what is "the source" or "the target".
  void start_scan(std::string_view what);
  // The scan has found this many files so far. Called for every file:
  // without a title it costs one test.
  void found(std::size_t files) {
    if (active_) count(files);
  }
  // The job's actions begin, over total paths.
  void start_acting(std::size_t total);
  // This many of them are done.
  void acted(std::size_t done) {
    if (active_) count(done);
  }
  // Puts the console's title back.
  void end_run();

  // The title for the state given, what moves first, so that a taskbar
  // button that shows only the start still shows it: "scanning the source,
  // 1,520 files found - kelvane: backup.txt, job 2 of 3", or "37 % - 7,500
  // of 20,205 paths done - kelvane: backup.txt, job 2 of 3".
  static std::string scan_title(std::string_view config, std::size_t job, std::size_t jobs, std::string_view what,
                                std::size_t files);
  static std::string acting_title(std::string_view config, std::size_t job, std::size_t jobs, std::size_t done,
                                  std::size_t total);
  // The number with a comma between groups of three digits: "20,205".
  static std::string grouped(std::size_t number);

 private:
  void count(std::size_t count);
  // Shows the title when forced (a new phase) or when the interval has passed.
  void show(bool force);

  Console& console_;
  std::function<WallTime()> clock_;
  bool active_ = false;
  std::string config_;
  std::size_t jobs_ = 0;
  std::size_t job_ = 0;
  bool acting_ = false;
  std::string what_;
  std::size_t count_ = 0;
  std::size_t total_ = 0;
  std::int64_t last_ms_ = 0;
};

}  // namespace kelvane
