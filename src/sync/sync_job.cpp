#include "sync/sync_job.h"

#include "platform/fs_error.h"
#include "sync/disk_file_ops.h"
#include "sync/dry_run_file_ops.h"
#include "sync/tree_scan.h"

namespace kelvane {

std::optional<ProcessStop> run_job(Job job, RunLog& log, bool dry_run) {
  DiskFileOps disk;
  return run_job(std::move(job), log, dry_run, disk, wall_clock_now);
}

std::optional<ProcessStop> run_job(Job job, RunLog& log, bool dry_run, FileOps& disk, const WallClock& clock) {
  // A bad pattern ends the process before anything of the job is written.
  auto filter = build_filter(job.filter_rules);
  if (!filter) {
    std::string message = invalid_pattern_line(job.filter_rules[filter.error().index], filter.error().error);
    log.write_error(message);
    return ProcessStop{std::move(message)};
  }

  apply_dry_run_switch(job.strategy_options, dry_run);
  Strategy strategy = resolve_strategy(job.strategy_options);

  std::optional<DryRunFileOps> rehearsal;
  if (strategy.dry_run) rehearsal.emplace(disk);
  FileOps& ops = rehearsal ? static_cast<FileOps&>(*rehearsal) : disk;

  SyncContext context{std::move(job.source),
                      std::move(job.target),
                      std::move(job.filter_rules),
                      std::move(job.strategy_options),
                      ops,
                      std::move(filter).value(),
                      strategy,
                      log};

  write_job_opening(log);
  FileList source = scan_tree(log, "# from\t", context.source, context.filter, ops);
  FileList target = scan_tree(log, "# to\t", context.target, context.filter, ops);
  write_job_header(log, context.filter_rules, context.strategy_options);
  sort_files(source);
  sort_files(target);

  Stat stat;
  stat.start = clock();
  stat.end = clock();
  reconcile(context, source, target, stat);
  stat.end = clock();
  write_job_footer(log, stat);
  return std::nullopt;
}

namespace {

// A path both trees hold: its times decide between update and replace.
void common_path(const SyncContext& context, Stat& stat, PathView relative_path) {
  const Strategy& strategy = context.strategy;
  if (!strategy.update && !strategy.replace) return;
  Path source_path = join_path(context.source, relative_path);
  Path target_path = join_path(context.target, relative_path);
  // Both times are read, also when the first read fails.
  Result<FileTime> source_time = context.ops.modified_time(source_path);
  Result<FileTime> target_time = context.ops.modified_time(target_path);
  if (source_time && target_time) {
    if (source_time.value() > target_time.value()) {
      if (strategy.update) update_file(context, stat, source_path, target_path);
    } else if (strategy.replace) {
      replace_file(context, stat, source_path, target_path);
    }
  } else if (strategy.update && strategy.replace) {
    replace_file(context, stat, source_path, target_path);
  }
}

// The copy of an update or a replace; the target's folder exists already.
void overwrite(const SyncContext& context, const Path& source_path, const Path& target_path, const char* action,
               std::uint32_t& counter, std::uint32_t& errors) {
  Result<void> copied = context.ops.copy_file(source_path, target_path);
  if (!copied) {
    context.log.write_error(std::string(action) + " failed on " + path_display(target_path) + ": " +
                            display(copied.error()));
    errors += 1;
    return;
  }
  context.log.write_line(std::string(action) + "\t" + path_display(target_path));
  counter += 1;
}

}  // namespace

void reconcile(SyncContext& context, const FileList& source, const FileList& target, Stat& stat) {
  // A source that could not be read in full would make its unread files look
  // deleted; deleting their copies would lose data.
  if (context.strategy.delete_ && source.gap()) {
    const ScanGap& gap = *source.gap();
    context.log.write_error("delete skipped, source not fully read: " + path_display(gap.folder) + ": " +
                            display(gap.error));
    stat.error += 1;
    context.strategy.delete_ = false;
  }

  std::size_t s = 0, t = 0;
  while (s < source.size() || t < target.size()) {
    if (s == source.size()) {
      delete_file(context, stat, target[t++]);
    } else if (t == target.size()) {
      add_file(context, stat, source[s++]);
    } else if (int order = compare_entries(source, s, target, t); order < 0) {
      add_file(context, stat, source[s++]);
    } else if (order > 0) {
      delete_file(context, stat, target[t++]);
    } else {
      common_path(context, stat, source[s]);
      ++s;
      ++t;
    }
  }
}

void add_file(const SyncContext& context, Stat& stat, PathView relative_path) {
  if (!context.strategy.add) return;
  Path target_path = join_path(context.target, relative_path);
  PathView folder = parent_path(target_path);
  // Called before every copy, also when the folder exists already.
  Result<void> made = context.ops.create_dirs(context.target, Path(folder));
  if (!made) {
    context.log.write_error("create dir " + path_display(folder) + " failed: " + display(made.error()));
    stat.error += 1;
    return;
  }
  Path source_path = join_path(context.source, relative_path);
  Result<void> copied = context.ops.copy_file(source_path, target_path);
  if (!copied) {
    context.log.write_error("add failed on " + path_display(target_path) + ": " + display(copied.error()));
    stat.error += 1;
    return;
  }
  context.log.write_line("add\t" + path_display(target_path));
  stat.add += 1;
}

void delete_file(const SyncContext& context, Stat& stat, PathView relative_path) {
  if (!context.strategy.delete_) return;
  Path target_path = join_path(context.target, relative_path);
  Result<void> removed = context.ops.remove_file(context.target, target_path);
  if (!removed) {
    // The one failure line with a space before its colon.
    context.log.write_error("delete failed on " + path_display(target_path) + " : " + display(removed.error()));
    stat.error += 1;
    return;
  }
  context.log.write_line("delete\t" + path_display(target_path));
  stat.delete_ += 1;
}

void update_file(const SyncContext& context, Stat& stat, const Path& source_path, const Path& target_path) {
  overwrite(context, source_path, target_path, "update", stat.update, stat.error);
}

void replace_file(const SyncContext& context, Stat& stat, const Path& source_path, const Path& target_path) {
  overwrite(context, source_path, target_path, "replace", stat.replace, stat.error);
}

}  // namespace kelvane
