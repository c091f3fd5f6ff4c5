#include "sync/sync_job.h"

#include "filter/filter.h"
#include "platform/file_tree.h"
#include "platform/fs_error.h"
#include "sync/disk_file_ops.h"
#include "sync/dry_run_file_ops.h"
#include "sync/overlapped_ops.h"
#include "sync/reconcile.h"
#include "sync/respelling.h"
#include "sync/tree_scan.h"
#include "sync/versions.h"

namespace kelvane {

std::optional<ProcessStop> run_job(Job job, RunLog& log, const RunFiles& run_files, std::size_t remote_threads) {
  DiskFileOps disk(remote_threads);
  return run_job(std::move(job), log, disk, wall_clock_now, run_files);
}

namespace {

// The files of the run that the target may show, with what they are: those
// whose paths lead into it, and where the target's scan met a mount below
// its root (a bind mount of the configuration's folder shows it there under
// a path no climb from its own folder reaches), every one, known by its
// identity and by the paths at which a view of its folder shows it.
// (Elsewhere only a hard link could show one in the target, and replacing or
// removing a link leaves the file itself as it was.)
std::vector<GuardedFile> guarded_files(FileOps& ops, const Path& target, const FileList& target_files,
                                       const RunFiles& run_files) {
  std::vector<GuardedFile> guarded;
  struct RunFile {
    const Path* path;
    const char* what;
    bool written;
  };
  const RunFile files[] = {{&run_files.config, "the configuration file being run", false},
                           {&run_files.log, "the log of this run", true}};
  for (const auto& [path, what, written] : files) {
    if (path->empty() || (!target_files.met_mounts() && !ops.contains(target, *path))) continue;
    Result<FileStamp> stamp = ops.file_stamp(*path, Path());
    // A device (a log linked to /dev/null) is no file of the target's.
    if (!stamp || !stamp.value().regular) continue;
    PathView folder, name;
    split_leaf(*path, folder, name);
    const Path folder_path = folder.empty() ? Path(1, PathChar('.')) : Path(folder);
    Result<FileStamp> holder = ops.file_stamp(folder_path, Path());
    std::vector<Path> seen_at;
    for (const Path& mount : target_files.mount_points())
      if (std::optional<Path> shown = ops.shown_through(target, mount, folder_path)) seen_at.push_back(join_path(*shown, name));
    guarded.push_back({stamp.value(), what, holder ? holder.value().id : FileId{}, holder ? Path(name) : Path(),
                       std::move(seen_at), *path, written});
  }
  return guarded;
}

// One line for each folder a scan left out as a view: of its own tree, which
// would show the tree's files twice (and delete them through the view), or,
// where the system cannot tell what a mount shows, one whose listing is a
// root's.
void write_views_left_out(RunLog& log, const FileList& files, const Path& root, const char* tree,
                          const char* other_tree) {
  for (const auto& [folder, shows] : files.views_left_out()) {
    const std::string place = "# " + path_display(join_path(root, folder));
    const std::string scan = ": left out of the " + std::string(tree) + "'s scan";
    switch (shows) {
      case ViewOf::this_root:
        log.write_line(place + " is a view of the " + tree + scan);
        break;
      case ViewOf::this_roots_listing:
        log.write_line(place + " may be a view of the " + tree + " (its listing is the " + tree + "'s)" + scan);
        break;
      case ViewOf::other_roots_listing:
        log.write_line(place + " may be a view of the " + other_tree + " (its listing is the " + other_tree + "'s)" +
                       scan);
        break;
    }
  }
}

}  // namespace

std::optional<ProcessStop> run_job(Job job, RunLog& log, FileOps& disk, const WallClock& clock,
                                   const RunFiles& run_files, const LocalClock& local_clock,
                                   DecisionSink* decisions) {
  // A bad pattern ends the process before anything of the job is written.
  auto filter = build_filter(job.filter_rules);
  if (!filter) {
    std::string message = invalid_pattern_line(job.filter_rules[filter.error().index], filter.error().error);
    log.write_error(message);
    return ProcessStop{std::move(message)};
  }

  // A rehearsal written with a sign would be a real run, deletions and all.
  if (const std::string* misread = signed_dry_run(job.filter_rules)) {
    log.write_error(misread_dry_run_line(job.line, *misread));
    return std::nullopt;
  }

  Strategy strategy = resolve_strategy(job.strategy_options);

  std::optional<DryRunFileOps> rehearsal;
  // Explain's rehearsal (the one with a decision sink) meets the failures
  // that reading tells beforehand; a dry run reports every change as done.
  if (strategy.dry_run) rehearsal.emplace(disk, decisions ? Foresight::known_failures : Foresight::every_change_succeeds);
  FileOps& ops = rehearsal ? static_cast<FileOps&>(*rehearsal) : disk;

  SyncContext context{std::move(job.source), std::move(job.target), ops, strategy, log};
  std::optional<VersionKeeper> versions;
  if (strategy.versions) {
    versions.emplace(ops, context.source, context.target, local_clock());
    context.versions = &*versions;
  }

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
  // The earlier versions are no part of the job, wherever the walk meets
  // their folder.
  const Path versions_folder = path_from_utf8(versions_folder_name);
  FileList target = scan_tree(log, "# to\t", context.target, filter.value(), ops, &context.source, versions_folder);
  // The scan looked the folder up as it began; its answer stands (on a
  // share every look is a round trip).
  if (versions || target.passed_over()) context.versions_folder_reserved = true;
  if (source.left_out())
    log.write_line("# " + path_display(context.target) + " lies inside the source: left out of the source's scan");
  write_views_left_out(log, source, context.source, "source", "target");
  if (target.left_out())
    log.write_line("# " + path_display(context.source) + " lies inside the target: left out of the target's scan");
  write_views_left_out(log, target, context.target, "target", "source");
  ops.remove_leftovers(context.target);
  context.guarded = guarded_files(ops, context.target, target, run_files);
  context.decisions = decisions;
  write_job_header(log, job.filter_rules, job.strategy_options);
  sort_files(source);
  sort_files(target);
  finish_halfway_renames(ops, context.target, source, target);

  JobCounts counts;
  counts.start = clock();
  counts.end = clock();
  // Where the target or the source is remote, copies overlap their round
  // trips (but not in a rehearsal, which copies nothing, nor where old
  // copies are set aside first).
  std::optional<OverlappedOps> overlapped;
  if (!rehearsal && !versions) {
    const std::size_t threads = disk.remote_threads();
    if (threads > 1 && (disk.remote(context.target) || disk.remote(context.source))) {
      overlapped.emplace(disk, context.target, threads);
      if (overlapped->threads() == 0) overlapped.reset();
      if (overlapped && disk.remote(context.target)) overlapped->read_ahead(target);
    }
  }
  if (overlapped) {
    SyncContext acting{.source = context.source,
                       .target = context.target,
                       .ops = *overlapped,
                       .strategy = context.strategy,
                       .log = log,
                       .guarded = context.guarded,
                       .decisions = context.decisions,
                       .versions = context.versions,
                       .versions_folder_reserved = context.versions_folder_reserved,
                       .overlapped = &*overlapped};
    reconcile(acting, source, target, counts);
  } else {
    reconcile(context, source, target, counts);
  }
  overlapped.reset();
  if (versions) {
    versions->write_kept(log);
    // Only a job that went well thins out the old copies: one that failed
    // may be the night they are needed.
    if (strategy.version_days != 0 && counts.error == 0) versions->prune(strategy.version_days, log);
  }
  counts.end = clock();
  write_job_footer(log, counts);
  return std::nullopt;
}

}  // namespace kelvane
