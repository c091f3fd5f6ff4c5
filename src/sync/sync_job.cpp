#include "sync/sync_job.h"

#include <algorithm>
#include <map>

#include "filter/filter.h"
#include "platform/fs_error.h"
#include "sync/disk_file_ops.h"
#include "sync/dry_run_file_ops.h"
#include "sync/file_times.h"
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

std::vector<PathView> components_of(PathView path) {
  std::vector<PathView> components;
  (void)split_components(path, components);
  return components;
}

// The path made of the first count components.
Path joined_components(const std::vector<PathView>& components, std::size_t count) {
  Path out;
  for (std::size_t i = 0; i < count; ++i) out = join_path(out, components[i]);
  return out;
}

bool is_not_found(const FsError& error) {
  if (error.kind == ErrorKind::NotFound) return true;
  return error.form == FsError::Form::Os && error.kind == ErrorKind::NotADirectory;
}

// Which of the target's folders take names that differ only in letter case
// for one name, found out read-only and once per folder: a name the folder
// holds, looked up in another case, is found or not. Asked only where a
// question arises (a path only the source has that the target finds, or
// two source names one in the target's folding), so that a target that
// tells letter case apart is never asked.
class TargetFolding {
 public:
  TargetFolding(FileOps& ops, const Path& root, const FileList& listed) : ops_(ops), root_(root), listed_(listed) {}

  // Whether the target folder at relative (existing or not) takes two
  // spellings of a name there for one. sample is a name it holds, if known.
  bool folds(PathView folder, PathView sample = PathView()) {
    Path key = fold_path(folder);
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    const bool answer = judge(folder, sample);
    cache_.emplace(std::move(key), answer);
    return answer;
  }

 private:
  // True or false where a look at a spelling of name in folder tells.
  std::optional<bool> try_name(PathView folder, PathView name) {
    const Path variant = case_variant(name);
    if (variant.empty()) return std::nullopt;
    Result<FileStamp> found = ops_.file_stamp(root_, join_path(folder, variant));
    if (found) return true;
    if (is_not_found(found.error())) return false;
    return std::nullopt;
  }

  bool judge(PathView folder, PathView sample) {
    if (!sample.empty())
      if (std::optional<bool> told = try_name(folder, sample)) return *told;
    // Names the target's list holds in this folder.
    const std::vector<PathView> wanted = components_of(folder);
    int tried = 0;
    for (std::size_t t = 0; t < listed_.size() && tried < 4; ++t) {
      const Path path = listed_[t];
      const std::vector<PathView> parts = components_of(path);
      if (parts.size() <= wanted.size() || !std::equal(wanted.begin(), wanted.end(), parts.begin())) continue;
      if (parts[wanted.size()] == sample) continue;
      ++tried;
      if (std::optional<bool> told = try_name(folder, parts[wanted.size()])) return *told;
    }
    if (!wanted.empty()) {
      // The folder's own name in its parent, on the same volume; a folder
      // not there yet is judged by the one it would be made in.
      const Path parent = joined_components(wanted, wanted.size() - 1);
      Result<FileStamp> self = ops_.file_stamp(root_, folder);
      if (!self) return folds(parent);
      Result<FileStamp> above = ops_.file_stamp(root_, parent);
      if (above && above.value().id.volume == self.value().id.volume)
        if (std::optional<bool> told = try_name(parent, wanted.back())) return *told;
      return names_fold_case_by_default;
    }
    // The root itself, by its own name in the folder above it, where that
    // lies on the same volume.
    Path root = root_;
    while (root.size() > 1 && is_path_separator(root.back())) root.pop_back();
    PathView above, name;
    split_leaf(root, above, name);
    Result<FileStamp> self = ops_.file_stamp(root, Path());
    Result<FileStamp> parent = ops_.file_stamp(above.empty() ? Path(1, PathChar('.')) : Path(above), Path());
    const Path variant = case_variant(name);
    if (self && parent && self.value().id.volume == parent.value().id.volume && !variant.empty()) {
      Result<FileStamp> found = ops_.file_stamp(join_path(above, variant), Path());
      if (found) return true;
      if (is_not_found(found.error())) return false;
    }
    return names_fold_case_by_default;
  }

  FileOps& ops_;
  const Path& root_;
  const FileList& listed_;
  std::map<Path, bool> cache_;
};

// What the target's file system makes of the paths only the source has:
// which name the same file there, or a name the target takes for another.
struct Names {
  enum class Source : unsigned char {
    own,      // a name of its own in the target, or none yet
    in_both,  // names a file the target holds but did not list: one path with it
    paired,   // one name with a listed target path spelled otherwise (partner)
    refused,  // the target takes the name for another file: a twin's, or through a short name
  };
  std::vector<Source> source;          // by index in the sorted source list; empty when all are own
  std::vector<std::size_t> partner;    // by source index, for paired
  std::vector<bool> spelled_by_source;  // by index in the sorted target list: not to be deleted
  // By source index: another path only the source has, earlier in the
  // order, is spelled alike in the target's folding (its twin, where the
  // target folds letter case).
  std::vector<bool> later_twin;
};

// Matches the paths only the source has with the target's by the target's
// own rules: two paths are one name where each pair of their components is
// spelled alike, or alike in folding in a target folder that folds letter
// case. Never by sizes or times, never across folders.
Names match_names(const SyncContext& context, const FileList& source, const FileList& target,
                  TargetFolding& folding) {
  Names result;
  const Strategy& strategy = context.strategy;
  if (source.empty()) return result;
  if (!strategy.add && !strategy.delete_ && !strategy.update && !strategy.replace) return result;

  std::vector<std::size_t> only_source;
  std::vector<std::size_t> hits;
  std::vector<std::size_t> unlisted;  // found there, but no regular file: one path with it
  std::vector<bool> target_only(target.size(), false);
  for (std::size_t s = 0, t = 0; s < source.size() || t < target.size();) {
    int order = s == source.size() ? 1 : t == target.size() ? -1 : compare_entries(source, s, target, t);
    if (order < 0) {
      only_source.push_back(s);
      // Costs one look per such path, and only where the target holds files.
      if (!target.empty()) {
        Result<FileStamp> there = context.ops.file_stamp(context.target, source[s]);
        if (there && there.value().regular) hits.push_back(s);
        else if (there && !there.value().folder) unlisted.push_back(s);
      }
      ++s;
    } else if (order > 0) {
      target_only[t++] = true;
    } else {
      ++s;
      ++t;
    }
  }
  // Twins among the paths only the source has: the names are folded only
  // where some are to be added.
  std::map<Path, std::vector<std::size_t>> twins;
  if (strategy.add && only_source.size() > 1) {
    // By hash first, which costs no memory per path: a first copy meets
    // every path here.
    std::vector<std::pair<std::uint64_t, std::size_t>> hashed;
    hashed.reserve(only_source.size());
    for (std::size_t s : only_source) hashed.emplace_back(source.folded_hash(s), s);
    std::sort(hashed.begin(), hashed.end());
    for (std::size_t i = 0, end; i < hashed.size(); i = end) {
      for (end = i + 1; end < hashed.size() && hashed[end].first == hashed[i].first;) ++end;
      if (end - i < 2) continue;
      std::map<Path, std::vector<std::size_t>> by_folding;
      for (std::size_t k = i; k < end; ++k) by_folding[fold_path(source[hashed[k].second])].push_back(hashed[k].second);
      for (auto& [key, members] : by_folding)
        if (members.size() > 1) twins.emplace(key, std::move(members));
    }
  }
  if (hits.empty() && unlisted.empty() && twins.empty()) return result;

  result.source.assign(source.size(), Names::Source::own);
  result.partner.assign(source.size(), 0);
  result.spelled_by_source.assign(target.size(), false);
  result.later_twin.assign(source.size(), false);
  for (std::size_t s : unlisted) result.source[s] = Names::Source::in_both;

  if (!hits.empty()) {
    // The listed paths that fold like a hit, found by hash in one pass.
    std::vector<std::uint64_t> wanted_hashes;
    for (std::size_t s : hits) wanted_hashes.push_back(source.folded_hash(s));
    std::sort(wanted_hashes.begin(), wanted_hashes.end());
    std::map<Path, std::vector<std::size_t>> listed;
    for (std::size_t t = 0; t < target.size(); ++t)
      if (std::binary_search(wanted_hashes.begin(), wanted_hashes.end(), target.folded_hash(t)))
        listed[fold_path(target[t])].push_back(t);
    for (std::size_t s : hits) {
      const Path source_path = source[s];
      const std::vector<PathView> wanted = components_of(source_path);
      std::optional<std::size_t> match;
      if (auto it = listed.find(fold_path(source_path)); it != listed.end()) {
        for (std::size_t t : it->second) {
          const Path target_path = target[t];
          const std::vector<PathView> parts = components_of(target_path);
          bool one = parts.size() == wanted.size();
          for (std::size_t i = 0; one && i < parts.size(); ++i)
            if (parts[i] != wanted[i]) one = folding.folds(joined_components(parts, i), parts[i]);
          if (one) {
            match = t;
            break;
          }
        }
      }
      if (match) {
        const bool taken = !target_only[*match] || result.spelled_by_source[*match];
        result.source[s] = taken ? Names::Source::refused : Names::Source::paired;
        result.partner[s] = *match;
        result.spelled_by_source[*match] = true;
        continue;
      }
      // No listed file is spelled alike: one made since the scan or hidden
      // from it, unless the target found another file by this name (an 8.3
      // short name).
      Result<Path> held = context.ops.held_name(context.target, source_path);
      const bool alias = held && fold_name(held.value()) != fold_name(wanted.back());
      result.source[s] = alias ? Names::Source::refused : Names::Source::in_both;
    }
  }

  for (const auto& [key, members] : twins) {
    // The first in the order takes the name, unless another already holds
    // a file there; each later one spelled alike in the target's folding is
    // refused.
    const Path first = source[members.front()];
    const std::vector<PathView> first_parts = components_of(first);
    std::optional<std::size_t> holder;
    for (std::size_t s : members)
      if (result.source[s] != Names::Source::own && result.source[s] != Names::Source::refused) {
        holder = s;
        break;
      }
    if (!holder) holder = members.front();
    for (std::size_t s : members) {
      if (s == *holder) continue;
      if (s > members.front()) result.later_twin[s] = true;
      if (result.source[s] != Names::Source::own) continue;
      const Path other = source[s];
      const std::vector<PathView> parts = components_of(other);
      bool one = true;
      for (std::size_t i = 0; one && i < parts.size(); ++i)
        if (parts[i] != first_parts[i]) one = folding.folds(joined_components(first_parts, i));
      if (one) result.source[s] = Names::Source::refused;
    }
  }
  return result;
}

// How many paths the two sorted lists hold together.
std::size_t union_size(const FileList& a, const FileList& b) {
  std::size_t i = 0, j = 0, paths = 0;
  for (; i < a.size() && j < b.size(); ++paths) {
    const int order = compare_entries(a, i, b, j);
    if (order <= 0) ++i;
    if (order >= 0) ++j;
  }
  return paths + (a.size() - i) + (b.size() - j);
}

class Reconciler {
 public:
  Reconciler(SyncContext& context, const FileList& source, const FileList& target, JobCounts& counts)
      : context_(context), source_(source), target_(target), counts_(counts),
        folding_(context.ops, context.target, target) {
    for (const ScanGap& gap : source.gaps()) gaps_.push_back({&gap, false});
  }

  void run() {
    names_ = match_names(context_, source_, target_, folding_);
    RunProgress& progress = context_.log.progress();
    if (progress.active()) progress.start_acting(union_size(source_, target_));
    std::size_t s = 0, t = 0;
    for (std::size_t done = 0; s < source_.size() || t < target_.size(); progress.acted(++done)) {
      int order = s == source_.size() ? 1 : t == target_.size() ? -1 : compare_entries(source_, s, target_, t);
      if (order < 0) {
        const Names::Source name = names_.source.empty() ? Names::Source::own : names_.source[s];
        if (name == Names::Source::in_both)
          common_path(source_[s]);
        else if (name == Names::Source::paired)
          paired_path(s, names_.partner[s]);
        else
          add_path(s, name == Names::Source::refused);
        ++s;
      } else if (order > 0) {
        if (names_.spelled_by_source.empty() || !names_.spelled_by_source[t]) delete_path(target_[t]);
        ++t;
      } else {
        common_path(source_[s], source_.listed_time(s), target_.listed_time(t));
        ++s;
        ++t;
      }
    }
    // A source root that could not be read gives nothing to copy; unless a
    // deletion it held back said so, the job would look like a success.
    for (const auto& [gap, reported] : gaps_)
      if (gap->folder.empty() && !reported) fail("source not read: " + path_display(context_.source) + ": ", gap->error);
  }

 private:
  // A path only the source has that is one name with a target path spelled
  // otherwise. With add on, the target's file and folders take the source's
  // spelling by renames in place, and each file whose spelling changes is
  // reported as added; then the two compare like a path both trees hold.
  void paired_path(std::size_t s, std::size_t t) {
    const Path source_path = source_[s];
    std::optional<FileTime> target_time = target_.listed_time(t);
    if (context_.strategy.add) {
      const Path target_path = target_[t];
      // Read before the rename: FAT drivers give a renamed file the time of
      // its rename, which would hide an edit of the source.
      if (!target_time && (context_.strategy.update || context_.strategy.replace)) {
        if (Result<FileTime> time = context_.ops.modified_time(context_.target, target_path); time)
          target_time = time.value();
      }
      const std::vector<PathView> wanted = components_of(source_path);
      const std::vector<PathView> held = components_of(target_path);
      std::optional<Path> folder = respell_folders(wanted);
      if (folder) {
        Path now(held.back());
        bool failed = false;
        if (now != wanted.back()) {
          Result<void> done = context_.ops.rename_entry(context_.target, join_path(*folder, now), wanted.back());
          if (done) {
            now = Path(wanted.back());
          } else {
            fail("add failed on " + path_display(join_path(context_.target, join_path(*folder, wanted.back()))) + ": ",
                 done.error());
            failed = true;
          }
        }
        const Path current = join_path(*folder, now);
        if (!failed && compare_paths(current, target_path) != 0) {
          context_.log.write_line("add\t" + path_display(join_path(context_.target, current)));
          counts_.add += 1;
        }
      }
    }
    common_path(source_path, source_.listed_time(s), target_time);
  }

  // Gives the target's folders on the way to a source path the source's
  // spelling, where the target holds them spelled otherwise in a folder that
  // takes both for one; a folder spelled otherwise by several source paths
  // takes the spelling of the first. Returns the target's spelling of the
  // folders after that, or none when a rename failed (reported once per
  // folder, as the folder's creation).
  std::optional<Path> respell_folders(const std::vector<PathView>& wanted) {
    if (wanted.size() < 2) return Path();
    if (!folders_built_) {
      folders_built_ = true;
      Path last;  // the folder of the entry before: the list holds each folder's files together
      for (std::size_t t = 0; t < target_.size(); ++t) {
        const Path path = target_[t];
        const PathView folder = parent_path(path);
        if (folder.empty() || folder == last) continue;
        last.assign(folder);
        const std::vector<PathView> parts = components_of(folder);
        for (std::size_t i = 0; i < parts.size(); ++i)
          folders_.try_emplace(fold_path(joined_components(parts, i + 1)), TargetFolder{Path(parts[i]), true});
      }
    }
    Path current;
    std::size_t i = 0;
    for (; i + 1 < wanted.size(); ++i) {
      auto it = folders_.find(fold_path(joined_components(wanted, i + 1)));
      if (it == folders_.end()) break;  // not in the target yet: made as the source spells it
      TargetFolder& folder = it->second;
      if (!folder.ok) return std::nullopt;
      const Path& spelling = chosen_spelling(it->first, wanted[i]);
      if (folder.spelling != spelling) {
        // Where the target tells the two apart, the source's is another folder.
        if (!folding_.folds(current, folder.spelling)) break;
        Result<void> done = context_.ops.rename_entry(context_.target, join_path(current, folder.spelling), spelling);
        if (!done) {
          folder.ok = false;
          fail("create dir " + path_display(join_path(context_.target, join_path(current, spelling))) + " failed: ",
               done.error());
          return std::nullopt;
        }
        folder.spelling = spelling;
      }
      current = join_path(current, folder.spelling);
    }
    for (; i + 1 < wanted.size(); ++i) current = join_path(current, wanted[i]);
    return current;
  }

  // The spelling that the target folder of this folding takes: that of the
  // first source path in it.
  const Path& chosen_spelling(const Path& key, PathView fallback) {
    if (!spellings_built_) {
      spellings_built_ = true;
      Path last;
      for (std::size_t s = 0; s < source_.size(); ++s) {
        const Path path = source_[s];
        const PathView folder = parent_path(path);
        if (folder.empty() || folder == last) continue;
        last.assign(folder);
        const std::vector<PathView> parts = components_of(folder);
        for (std::size_t i = 0; i < parts.size(); ++i)
          spellings_.try_emplace(fold_path(joined_components(parts, i + 1)), parts[i]);
      }
    }
    auto it = spellings_.find(key);
    if (it == spellings_.end()) it = spellings_.emplace(key, Path(fallback)).first;
    return it->second;
  }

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

  void add_path(std::size_t index, bool name_taken) {
    if (!context_.strategy.add) return;
    const Path relative = source_[index];
    Path target_path = join_path(context_.target, relative);
    if (name_taken) {
      refuse(target_path);
      return;
    }
    PathView folder = parent_path(relative);
    // Folders the target holds spelled otherwise take the source's spelling
    // first; the file goes in also where that fails.
    if (!target_.empty() && !folder.empty()) (void)respell_folders(components_of(relative));
    // Called before every copy, also when the folder exists already.
    Result<void> made = context_.ops.create_dirs(context_.source, context_.target, folder);
    if (!made) {
      fail("create dir " + path_display(parent_path(target_path)) + " failed: ", made.error());
      return;
    }
    Result<void> copied = context_.ops.copy_file(context_.source, context_.target, relative, CopyMode::create_new);
    if (!copied && copied.error().kind == ErrorKind::AlreadyExists) {
      // A file stands there that the scan did not list: the copy of an
      // earlier path of this run that the target spells alike, a file that
      // the target finds by this name through its short name, or one made
      // since or in a folder that could not be listed.
      if (!names_.later_twin.empty() && names_.later_twin[index]) {
        refuse(target_path);
        return;
      }
      Result<Path> held = context_.ops.held_name(context_.target, relative);
      PathView unused, leaf;
      split_leaf(relative, unused, leaf);
      if (held && fold_name(held.value()) != fold_name(leaf)) {
        refuse(target_path);
        return;
      }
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

  void refuse(const Path& target_path) {
    fail("add failed on " + path_display(target_path) + ": ",
         FsError::simple(ErrorKind::AlreadyExists, "the target's file system takes this name for another file"));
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
    PathView folder, name;
    split_leaf(relative, folder, name);
    for (const GuardedFile& file : context_.guarded) {
      if (file.stamp.id != stamp.value().id && !same_name(folder, name, file)) continue;
      context_.log.write_line("# left alone: " + path_display(target_path) + ", " + file.what);
      return true;
    }
    return false;
  }

  // True when the target's name is the run file's by the target's rules:
  // in the same folder, spelled alike or alike in a folding folder.
  bool same_name(PathView folder, PathView name, const GuardedFile& file) {
    if (file.name.empty() || fold_name(name) != fold_name(file.name)) return false;
    Result<FileStamp> holder = context_.ops.file_stamp(context_.target, folder);
    if (!holder || holder.value().id != file.folder) return false;
    return name == file.name || folding_.folds(folder, name);
  }

  SyncContext& context_;
  const FileList& source_;
  const FileList& target_;
  JobCounts& counts_;
  std::vector<std::pair<const ScanGap*, bool>> gaps_;  // with whether it was reported
  TargetFolding folding_;
  Names names_;
  // The target's folders by folding, as listed and as renamed since; a
  // folder whose rename failed is left as it is.
  struct TargetFolder {
    Path spelling;  // of its own name
    bool ok;
  };
  std::map<Path, TargetFolder> folders_;
  bool folders_built_ = false;
  std::map<Path, Path> spellings_;  // see chosen_spelling
  bool spellings_built_ = false;
};

}  // namespace

void reconcile(SyncContext& context, const FileList& source, const FileList& target, JobCounts& counts) {
  Reconciler(context, source, target, counts).run();
}

}  // namespace kelvane
