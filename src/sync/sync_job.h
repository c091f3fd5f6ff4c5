// Running one job: its selection rules and strategy, the files of the run it
// leaves alone, both scans, the comparison and its actions (reconcile.h),
// and the job's report.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "jobs/job.h"
#include "output/run_log.h"
#include "platform/clock.h"
#include "platform/native_path.h"
#include "sync/file_ops.h"
#include "sync/reconcile.h"

namespace kelvane {

// Why the process must end now: the message of an invalid selection rule.
struct ProcessStop {
  std::string message;
};

// The files of the run in progress, which no job may delete or overwrite
// (the configuration file being run and its log); empty paths for none.
struct RunFiles {
  Path config;
  Path log;
};

// Runs the job to its end and reports through log, by the job's own strategy
// options: with "dry-run" among them (the job's or, put there by the run
// cycle, the command line's; see apply_dry_run_switch) the job rehearses.
// run_files are never deleted or overwritten. Returns a stop only when a rule of the job is not a valid
// pattern; the job has then written nothing but that error line. Where the
// job's target or source is remote, it sends up to remote_threads
// operations there at once.
std::optional<ProcessStop> run_job(Job job, RunLog& log, const RunFiles& run_files = {},
                                   std::size_t remote_threads = standard_remote_threads);

using WallClock = std::function<WallTime()>;
using LocalClock = std::function<LocalDateTime()>;

// run_job on a given file system and clocks (the one above uses the disk,
// the system's calendar clock and the local time). In a dry run the job
// reads through disk and changes nothing in it. local_clock is read once,
// at the job's start, for the name of its folder of earlier versions.
// decisions, when given, is told what the job decided for every path of
// its two lists (see reconcile.h).
std::optional<ProcessStop> run_job(Job job, RunLog& log, FileOps& disk, const WallClock& clock,
                                   const RunFiles& run_files = {}, const LocalClock& local_clock = local_now,
                                   DecisionSink* decisions = nullptr);

}  // namespace kelvane
