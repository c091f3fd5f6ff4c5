#include "sync/sync_job.h"

#include "filter/filter.h"
#include "platform/fs_error.h"
#include "sync/disk_file_ops.h"
#include "sync/dry_run_file_ops.h"
#include "sync/reconcile.h"
#include "sync/respelling.h"
#include "sync/tree_scan.h"

namespace kelvane {

std::optional<ProcessStop> run_job(Job job, RunLog& log, const RunFiles& run_files) {
  DiskFileOps disk;
  return run_job(std::move(job), log, disk, wall_clock_now, run_files);
}

namespace {

// The files of the run that lie in the target, with what they are.
std::vector<GuardedFile> guarded_files(FileOps& ops, const Path& target, const RunFiles& run_files) {
  std::vector<GuardedFile> guarded;
  const std::pair<const Path*, const char*> files[] = {{&run_files.config, "the configuration file being run"},
                                                       {&run_files.log, "the log of this run"}};
  for (const auto& [path, what] : files) {
    if (path->empty() || !ops.contains(target, *path)) continue;
    Result<FileStamp> stamp = ops.file_stamp(*path, Path());
    if (!stamp) continue;
    PathView folder, name;
    split_leaf(*path, folder, name);
    Result<FileStamp> holder = ops.file_stamp(folder.empty() ? Path(1, PathChar('.')) : Path(folder), Path());
    guarded.push_back({stamp.value(), what, holder ? holder.value().id : FileId{}, holder ? Path(name) : Path()});
  }
  return guarded;
}

}  // namespace

std::optional<ProcessStop> run_job(Job job, RunLog& log, FileOps& disk, const WallClock& clock,
                                   const RunFiles& run_files) {
  // A bad pattern ends the process before anything of the job is written.
  auto filter = build_filter(job.filter_rules);
  if (!filter) {
    std::string message = invalid_pattern_line(job.filter_rules[filter.error().index], filter.error().error);
    log.write_error(message);
    return ProcessStop{std::move(message)};
  }

  Strategy strategy = resolve_strategy(job.strategy_options);

  std::optional<DryRunFileOps> rehearsal;
  if (strategy.dry_run) rehearsal.emplace(disk);
  FileOps& ops = rehearsal ? static_cast<FileOps&>(*rehearsal) : disk;

  SyncContext context{std::move(job.source), std::move(job.target), ops, strategy, log};

  write_job_opening(log);
  // A target inside its source would be copied into itself, a level deeper
  // every run; a source inside its target would have its files deleted as
  // the target's own. Each walk leaves the other root out wherever it meets
  // that very folder: below its path, through a mount or a bind mount of a
  // folder above it, or a junction. (A source that is its target holds
  // nothing to lose, and a walk never meets its own root.)
  log.progress().start_scan("the source");
  FileList source = scan_tree(log, "# from\t", context.source, filter.value(), ops, &context.target);
  log.progress().start_scan("the target");
  FileList target = scan_tree(log, "# to\t", context.target, filter.value(), ops, &context.source);
  if (source.left_out())
    log.write_line("# " + path_display(context.target) + " lies inside the source: left out of the source's scan");
  if (target.left_out())
    log.write_line("# " + path_display(context.source) + " lies inside the target: left out of the target's scan");
  ops.remove_leftovers(context.target);
  context.guarded = guarded_files(ops, context.target, run_files);
  write_job_header(log, job.filter_rules, job.strategy_options);
  sort_files(source);
  sort_files(target);
  finish_halfway_renames(ops, context.target, source, target);

  JobCounts counts;
  counts.start = clock();
  counts.end = clock();
  reconcile(context, source, target, counts);
  counts.end = clock();
  write_job_footer(log, counts);
  return std::nullopt;
}

}  // namespace kelvane
