// Running one job: selection rules, strategy, both scans, the comparison and
// its actions, and the job's report.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "filter/filter.h"
#include "jobs/job.h"
#include "jobs/strategy.h"
#include "output/run_log.h"
#include "platform/clock.h"
#include "platform/native_path.h"
#include "sync/file_list.h"
#include "sync/file_ops.h"
#include "sync/job_report.h"

namespace kelvane {

// Why the process must end now: the message of an invalid selection rule.
struct ProcessStop {
  std::string message;
};

// Everything one running job needs; lives exactly as long as the job.
struct SyncContext {
  Path source;
  Path target;
  std::vector<std::string> filter_rules;      // as the job holds them, for the report
  std::vector<std::string> strategy_options;  // after the command line's dry-run switch
  FileOps& ops;  // the job's file operations (a DryRunFileOps in a dry run)
  Filter filter;
  Strategy strategy;
  RunLog& log;
};

// Runs the job to its end and reports through log. dry_run is the command
// line's switch: "dry-run" joins the job's strategy options (see
// apply_dry_run_switch) and the job rehearses. Returns a stop only when a
// rule of the job is not a valid pattern; the job has then written nothing
// but that error line.
std::optional<ProcessStop> run_job(Job job, RunLog& log, bool dry_run);

using WallClock = std::function<WallTime()>;

// run_job on a given file system and clock (the one above uses the disk and
// the system's calendar clock). In a dry run the job reads through disk and
// changes nothing in it.
std::optional<ProcessStop> run_job(Job job, RunLog& log, bool dry_run, FileOps& disk, const WallClock& clock);

// Walks both sorted lists once, side by side, and acts on every path by the
// strategy: a path only the source has is added, one only the target has is
// deleted, one in both is updated or replaced by the files' times (read
// only when update or replace is on). When delete is on but the source scan
// left a gap, nothing is deleted: one error line says so first, it counts
// as an error, and delete stays off for the rest of the job.
void reconcile(SyncContext& context, const FileList& source, const FileList& target, Stat& stat);

// Copies a file only the source has into the target, creating the target's
// folder chain first ("add\t{target path}"). Nothing when add is off.
void add_file(const SyncContext& context, Stat& stat, PathView relative_path);

// Removes a file only the target has ("delete\t{target path}"), and the
// folders that its removal empties. Nothing when delete is off.
void delete_file(const SyncContext& context, Stat& stat, PathView relative_path);

// Overwrites the target file with the newer source file ("update\t{target}").
void update_file(const SyncContext& context, Stat& stat, const Path& source_path, const Path& target_path);

// Overwrites the target file with a source file that is not newer
// ("replace\t{target}").
void replace_file(const SyncContext& context, Stat& stat, const Path& source_path, const Path& target_path);

}  // namespace kelvane
