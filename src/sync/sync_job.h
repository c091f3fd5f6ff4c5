// Running one job: selection rules, strategy, both scans, the comparison and
// its actions, and the job's report.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// The files of the run in progress, which no job may delete or overwrite
// (the configuration file being run and its log); empty paths for none.
struct RunFiles {
  Path config;
  Path log;
};

// A file of the run that lies in the job's target, which the job leaves alone.
// It is known by its identity, and by its name in its folder, for file
// systems that number each spelling of a name apart.
struct GuardedFile {
  FileStamp stamp;
  const char* what;  // how the line that leaves it alone names it
  FileId folder = {};  // the identity of the folder that holds it
  Path name = {};      // its name there, as the run spells it
};

// What the comparison and its actions need of a running job.
struct SyncContext {
  Path source;
  Path target;
  FileOps& ops;  // the job's file operations (a DryRunFileOps in a dry run)
  Strategy strategy;
  RunLog& log;
  std::vector<GuardedFile> guarded = {};  // files of the run inside the target
};

// Runs the job to its end and reports through log, by the job's own strategy
// options: with "dry-run" among them (the job's or, put there by the run
// cycle, the command line's; see apply_dry_run_switch) the job rehearses.
// run_files are never deleted or overwritten. Returns a stop only when a rule of the job is not a valid
// pattern; the job has then written nothing but that error line.
std::optional<ProcessStop> run_job(Job job, RunLog& log, const RunFiles& run_files = {});

using WallClock = std::function<WallTime()>;

// run_job on a given file system and clock (the one above uses the disk and
// the system's calendar clock). In a dry run the job reads through disk and
// changes nothing in it.
std::optional<ProcessStop> run_job(Job job, RunLog& log, FileOps& disk, const WallClock& clock,
                                   const RunFiles& run_files = {});

// Walks both sorted lists once, side by side, and acts on every path by the
// strategy: a path only the source has is added, one only the target has is
// deleted, one in both is updated or replaced by the files' times (read
// only when update or replace is on).
//
// Names go by the target's own rules, never by sizes or times: a source
// path and a target path are one name when they lie in the same folder and
// that target folder takes their spellings for one (letter case, found out
// read-only once per folder, only where a question arises). Such a pair is
// never copied over by an add and never deleted; with add on, the target's
// file and folders take the source's spelling by a rename in place, "add"
// for each file whose spelling changed; then it compares like a path in
// both trees. Source paths that are one name in the target (twins): the one
// the target holds a copy of, else the first in the order, takes the name,
// and every other gets "add failed on {}: ... the target's file system takes
// this name for another file", as does a name the target finds only as
// another file's short name. The configuration file being run and its log
// are left alone by identity and by the same name rule. An add never
// replaces a file it finds at its path; it is then a path in both trees. A
// path only the target has is not deleted while it lies in a source folder
// that could not be read: "delete skipped, source not fully read: {folder}:
// {error}" says so once per such folder, as an error. A source root that
// could not be read at all is an error of the job whatever its strategy:
// when no deletion said so, "source not read: {source}: {error}" does, after
// the job's actions.
void reconcile(SyncContext& context, const FileList& source, const FileList& target, JobCounts& counts);

}  // namespace kelvane
