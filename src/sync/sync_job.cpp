#include "sync/sync_job.h"

#include <algorithm>
#include <set>

#include "filter/filter.h"
#include "platform/fs_error.h"
#include "sync/disk_file_ops.h"
#include "sync/dry_run_file_ops.h"
#include "sync/file_times.h"
#include "sync/tree_scan.h"

namespace kelvane {

std::optional<ProcessStop> run_job(Job job, RunLog& log, bool dry_run, const RunFiles& run_files) {
  DiskFileOps disk;
  return run_job(std::move(job), log, dry_run, disk, wall_clock_now, run_files);
}

namespace {

// The files of the run that lie in the target, with what they are.
std::vector<GuardedFile> guarded_files(FileOps& ops, const Path& target, const RunFiles& run_files) {
  std::vector<GuardedFile> guarded;
  const std::pair<const Path*, const char*> files[] = {{&run_files.config, "the configuration file being run"},
                                                       {&run_files.log, "the log of this run"}};
  for (const auto& [path, what] : files) {
    if (path->empty() || !ops.contains(target, *path)) continue;
    if (Result<FileStamp> stamp = ops.file_stamp(*path, Path()); stamp) guarded.push_back({stamp.value(), what});
  }
  return guarded;
}

}  // namespace

std::optional<ProcessStop> run_job(Job job, RunLog& log, bool dry_run, FileOps& disk, const WallClock& clock,
                                   const RunFiles& run_files) {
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

  SyncContext context{std::move(job.source), std::move(job.target), ops, strategy, log};

  write_job_opening(log);
  // A target inside its source would be copied into itself, a level deeper
  // every run; a source inside its target would have its files deleted as
  // the target's own. Each is left out of the other's scan, judged by the
  // real folders. (A source that is its target holds nothing to lose.)
  const bool target_in_source = ops.contains(context.source, context.target);
  const bool source_in_target = ops.contains(context.target, context.source);
  const bool nested = target_in_source != source_in_target;
  FileList source = scan_tree(log, "# from\t", context.source, filter.value(), ops,
                              nested && target_in_source ? &context.target : nullptr);
  FileList target = scan_tree(log, "# to\t", context.target, filter.value(), ops,
                              nested && source_in_target ? &context.source : nullptr);
  if (source.left_out())
    log.write_line("# " + path_display(context.target) + " lies inside the source: left out of the source's scan");
  if (target.left_out())
    log.write_line("# " + path_display(context.source) + " lies inside the target: left out of the target's scan");
  ops.remove_leftovers(context.target);
  context.guarded = guarded_files(ops, context.target, run_files);
  write_job_header(log, job.filter_rules, job.strategy_options);
  sort_files(source);
  sort_files(target);

  JobCounts counts;
  counts.start = clock();
  counts.end = clock();
  reconcile(context, source, target, counts);
  counts.end = clock();
  write_job_footer(log, counts);
  return std::nullopt;
}

namespace {

// True when path lies in folder (folder's components begin path's, and path
// has more of them); every path lies in the empty folder.
bool lies_in(PathView path, PathView folder) {
  std::size_t i = 0, j = 0;
  for (;;) {
    while (j < folder.size() && is_path_separator(folder[j])) ++j;
    if (j == folder.size()) break;
    while (i < path.size() && is_path_separator(path[i])) ++i;
    std::size_t fe = j, pe = i;
    while (fe < folder.size() && !is_path_separator(folder[fe])) ++fe;
    while (pe < path.size() && !is_path_separator(path[pe])) ++pe;
    if (compare_paths(path.substr(i, pe - i), folder.substr(j, fe - j)) != 0 || pe == i) return false;
    i = pe;
    j = fe;
  }
  while (i < path.size() && is_path_separator(path[i])) ++i;
  return i < path.size();
}

std::size_t component_count(PathView path) {
  std::vector<PathView> components;
  (void)split_components(path, components);
  return components.size();
}

// What the target's file system makes of the paths only the source has:
// the ones that name a file the target holds under another spelling.
struct Spellings {
  enum class Source : unsigned char {
    own,       // a name of its own in the target, or none yet
    in_both,   // names a file the target holds: one path with it
    conflict,  // names a file that another path of the job holds
  };
  std::vector<Source> source;  // by index in the sorted source list; empty when all are own
  std::vector<bool> spelled_by_source;  // by index in the sorted target list: not to be deleted
};

// Asks the target for each path only the source has; where one names a file
// there, finds which listed file it is. Costs one look per such path, and
// nothing more unless a look finds a file (on a file system that tells two
// spellings apart, only a file made since the scan or hidden from it).
Spellings find_spellings(const SyncContext& context, const FileList& source, const FileList& target) {
  Spellings result;
  const Strategy& strategy = context.strategy;
  if (source.empty() || target.empty()) return result;
  if (!strategy.add && !strategy.delete_ && !strategy.update && !strategy.replace) return result;

  struct Hit {
    std::size_t index;
    FileStamp stamp;
  };
  std::vector<Hit> hits;
  std::vector<bool> target_only(target.size(), false);
  for (std::size_t s = 0, t = 0; s < source.size() || t < target.size();) {
    int order = s == source.size() ? 1 : t == target.size() ? -1 : compare_entries(source, s, target, t);
    if (order < 0) {
      Result<FileStamp> there = context.ops.file_stamp(context.target, source[s]);
      if (there && !there.value().folder) hits.push_back({s, there.value()});
      ++s;
    } else if (order > 0) {
      target_only[t++] = true;
    } else {
      ++s;
      ++t;
    }
  }
  if (hits.empty()) return result;

  result.source.assign(source.size(), Spellings::Source::own);
  result.spelled_by_source.assign(target.size(), false);
  // Another spelling of a name has as many components as the name.
  std::set<std::size_t> depths;
  for (const Hit& hit : hits) depths.insert(component_count(source[hit.index]));
  std::vector<std::pair<std::size_t, FileStamp>> candidates;
  for (std::size_t t = 0; t < target.size(); ++t) {
    Path path = target[t];
    if (!depths.count(component_count(path))) continue;
    if (Result<FileStamp> stamp = context.ops.file_stamp(context.target, path); stamp)
      candidates.emplace_back(t, stamp.value());
  }
  for (const Hit& hit : hits) {
    // The same identity settles it; where the file system numbers each
    // spelling apart, the same size and times stand in for it, and every
    // match is spared.
    std::vector<std::size_t> matches;
    for (const auto& [t, stamp] : candidates)
      if (stamp.id == hit.stamp.id) matches.push_back(t);
    if (matches.empty()) {
      for (const auto& [t, stamp] : candidates)
        if (stamp.may_be_same_file(hit.stamp)) matches.push_back(t);
    }
    bool taken = false;
    for (std::size_t t : matches) taken = taken || !target_only[t] || result.spelled_by_source[t];
    if (taken) {
      result.source[hit.index] = Spellings::Source::conflict;
      continue;
    }
    // No listed file matches: one made since the scan or hidden from it.
    result.source[hit.index] = Spellings::Source::in_both;
    for (std::size_t t : matches) result.spelled_by_source[t] = true;
  }
  return result;
}

class Reconciler {
 public:
  Reconciler(SyncContext& context, const FileList& source, const FileList& target, JobCounts& counts)
      : context_(context), source_(source), target_(target), counts_(counts) {
    for (const ScanGap& gap : source.gaps()) gaps_.push_back({&gap, false});
  }

  void run() {
    const Spellings spellings = find_spellings(context_, source_, target_);
    std::size_t s = 0, t = 0;
    while (s < source_.size() || t < target_.size()) {
      int order = s == source_.size() ? 1 : t == target_.size() ? -1 : compare_entries(source_, s, target_, t);
      if (order < 0) {
        const Spellings::Source spelled = spellings.source.empty() ? Spellings::Source::own : spellings.source[s];
        if (spelled == Spellings::Source::in_both)
          common_path(source_[s]);
        else
          add_path(source_[s], spelled == Spellings::Source::conflict);
        ++s;
      } else if (order > 0) {
        if (spellings.spelled_by_source.empty() || !spellings.spelled_by_source[t]) delete_path(target_[t]);
        ++t;
      } else {
        common_path(source_[s], source_.listed_time(s), target_.listed_time(t));
        ++s;
        ++t;
      }
    }
  }

 private:
  // A path both trees hold: its times decide between update and replace.
  // Where the listings gave the times (Windows), they are taken as they
  // were listed: a file written since is caught by the next run. Otherwise
  // both are read, also when the first read fails.
  void common_path(PathView relative, std::optional<FileTime> source_listed = std::nullopt,
                   std::optional<FileTime> target_listed = std::nullopt) {
    const Strategy& strategy = context_.strategy;
    if (!strategy.update && !strategy.replace) return;
    Result<FileTime> source_time =
        source_listed ? Result<FileTime>(*source_listed) : context_.ops.modified_time(context_.source, relative);
    Result<FileTime> target_time =
        target_listed ? Result<FileTime>(*target_listed) : context_.ops.modified_time(context_.target, relative);
    if (source_time && target_time) {
      const TimeGrain grain = context_.ops.time_grain_at(context_.target, relative);
      bool newer = is_newer(source_time.value(), target_time.value(), grain);
      // Where the copy's volume rounded the source's time, an edit within
      // that step shows in no time; a copy of another size is not of this
      // version. (Sizes are asked only there: never on exact volumes.)
      if (!newer && within_one_step(source_time.value(), target_time.value(), grain)) newer = sizes_differ(relative);
      if (newer) {
        if (strategy.update) overwrite(relative, "update", counts_.update);
      } else if (strategy.replace) {
        overwrite(relative, "replace", counts_.replace);
      }
    } else if (strategy.update && strategy.replace) {
      overwrite(relative, "replace", counts_.replace);
    }
  }

  bool sizes_differ(PathView relative) {
    Result<std::uint64_t> source_size = context_.ops.file_size(context_.source, relative);
    if (!source_size) return false;
    Result<std::uint64_t> target_size = context_.ops.file_size(context_.target, relative);
    return target_size && target_size.value() != source_size.value();
  }

  void add_path(PathView relative, bool name_taken) {
    if (!context_.strategy.add) return;
    Path target_path = join_path(context_.target, relative);
    if (name_taken) {
      fail("add failed on " + path_display(target_path) + ": ",
           FsError::simple(ErrorKind::AlreadyExists, "the target's file system takes this name for another file"));
      return;
    }
    PathView folder = parent_path(relative);
    // Called before every copy, also when the folder exists already.
    Result<void> made = context_.ops.create_dirs(context_.source, context_.target, folder);
    if (!made) {
      fail("create dir " + path_display(parent_path(target_path)) + " failed: ", made.error());
      return;
    }
    Result<void> copied = context_.ops.copy_file(context_.source, context_.target, relative, CopyMode::create_new);
    if (!copied && copied.error().kind == ErrorKind::AlreadyExists) {
      // A file stands there that the scan did not list: made since, in a
      // folder that could not be listed, or another spelling of a name.
      common_path(relative);
      return;
    }
    if (!copied) {
      fail("add failed on " + path_display(target_path) + ": ", copied.error());
      return;
    }
    context_.log.write_line("add\t" + path_display(target_path));
    counts_.add += 1;
  }

  void delete_path(PathView relative) {
    if (!context_.strategy.delete_) return;
    if (withheld_by_gap(relative)) return;
    Path target_path = join_path(context_.target, relative);
    if (left_alone(relative, target_path)) return;
    Result<void> removed = context_.ops.remove_file(context_.target, relative);
    if (!removed) {
      // The one failure line with a space before its colon.
      fail("delete failed on " + path_display(target_path) + " : ", removed.error());
      return;
    }
    context_.log.write_line("delete\t" + path_display(target_path));
    counts_.delete_ += 1;
  }

  // The copy of an update or a replace; the target's folder exists already.
  void overwrite(PathView relative, const char* action, std::uint32_t& counter) {
    Path target_path = join_path(context_.target, relative);
    if (left_alone(relative, target_path)) return;
    Result<void> copied = context_.ops.copy_file(context_.source, context_.target, relative, CopyMode::replace);
    if (!copied) {
      fail(std::string(action) + " failed on " + path_display(target_path) + ": ", copied.error());
      return;
    }
    context_.log.write_line(std::string(action) + "\t" + path_display(target_path));
    counter += 1;
  }

  void fail(const std::string& text, const FsError& error) {
    context_.log.write_error(text + display(error));
    counts_.error += 1;
  }

  // A source folder that could not be read would make its unread files look
  // deleted; deleting their copies would lose data. Each such folder says
  // so once, when it first holds a deletion back.
  bool withheld_by_gap(PathView relative) {
    for (auto& [gap, reported] : gaps_) {
      if (!lies_in(relative, gap->folder)) continue;
      if (!reported) {
        reported = true;
        Path folder = gap->folder.empty() ? context_.source : join_path(context_.source, gap->folder);
        fail("delete skipped, source not fully read: " + path_display(folder) + ": ", gap->error);
      }
      return true;
    }
    return false;
  }

  // The files of the run are never deleted or overwritten by it.
  bool left_alone(PathView relative, const Path& target_path) {
    if (context_.guarded.empty()) return false;
    Result<FileStamp> stamp = context_.ops.file_stamp(context_.target, relative);
    if (!stamp) return false;
    for (const GuardedFile& file : context_.guarded) {
      if (file.stamp.id != stamp.value().id) continue;
      context_.log.write_line("# left alone: " + path_display(target_path) + ", " + file.what);
      return true;
    }
    return false;
  }

  SyncContext& context_;
  const FileList& source_;
  const FileList& target_;
  JobCounts& counts_;
  std::vector<std::pair<const ScanGap*, bool>> gaps_;  // with whether it was reported
};

}  // namespace

void reconcile(SyncContext& context, const FileList& source, const FileList& target, JobCounts& counts) {
  Reconciler(context, source, target, counts).run();
}

}  // namespace kelvane
