#include "sync/reconcile.h"

#include <functional>
#include <optional>

#include "platform/fs_error.h"
#include "sync/file_times.h"
#include "sync/name_limits.h"
#include "sync/overlapped_ops.h"
#include "sync/respelling.h"
#include "sync/target_names.h"

namespace kelvane {

namespace {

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

// A folder the source's scan could not read, with whether its line was
// written.
using UnreadFolder = std::pair<const ScanGap*, bool>;

class Reconciler {
 public:
  Reconciler(SyncContext& context, const FileList& source, const FileList& target, JobCounts& counts)
      : context_(context), source_(source), target_(target), counts_(counts),
        folding_(context.ops, context.target),
        respelling_(context.ops, context.target, source, target, folding_) {
    for (const ScanGap& gap : source.gaps()) gaps_.push_back({&gap, false});
    for (const Path& mount : target.untold_mounts()) untold_.push_back({&mount, false});
  }

  void run() {
    names_ = match_names(context_.ops, context_.source, context_.target, context_.strategy, source_, target_, folding_);
    RunProgress& progress = context_.log.progress();
    if (progress.active()) progress.start_acting(union_size(source_, target_));
    hold_deletions_of_empty_source();
    std::size_t s = 0, t = 0;
    for (std::size_t done = 0; s < source_.size() || t < target_.size(); progress.acted(++done)) {
      int order = s == source_.size() ? 1 : t == target_.size() ? -1 : compare_entries(source_, s, target_, t);
      if (order < 0) {
        switch (names_.at(s)) {
          case InTarget::unlisted:
            common_path(source_[s]);
            break;
          case InTarget::spelled_otherwise:
            paired_path(s, names_.listed_as[s]);
            break;
          case InTarget::absent:
          case InTarget::taken:
            add_path(s, names_.at(s) == InTarget::taken);
            break;
        }
        ++s;
      } else if (order > 0) {
        if (!names_.kept(t)) delete_path(target_[t]);
        ++t;
      } else {
        // The file of that name may be a twin's that the target lists by
        // this path's spelling.
        if (names_.at(s) == InTarget::taken) add_path(s, true);
        else common_path(source_[s], listed(source_, s), listed_in_target(t));
        ++s;
        ++t;
      }
    }
    if (context_.overlapped) context_.overlapped->finish();
    if (stop_ && stop_->not_tried > 0)
      context_.log.write_error(std::to_string(stop_->not_tried) + " further copies not tried: " + stop_->why + ": " +
                               path_display(context_.target));
    // A source root that could not be read gives nothing to copy; unless a
    // deletion it held back said so, the job would look like a success.
    for (const auto& [gap, reported] : gaps_)
      if (gap->folder.empty() && !reported) fail("source not read: " + path_display(context_.source) + ": ", gap->error);
    // A folder left unread because the process ran out of descriptors is
    // no property of the folder: its files would go unnoticed, edits and
    // all, run after run under the same limit. Each says so.
    for (const auto& [gap, reported] : gaps_)
      if (!gap->folder.empty() && !reported && is_out_of_handles(gap->error))
        fail("source not fully read: " + path_display(join_path(context_.source, gap->folder)) + ": ", gap->error);
    for (const ScanGap& gap : target_.gaps())
      if (is_out_of_handles(gap.error))
        fail("target not fully read: " +
                 path_display(gap.folder.empty() ? context_.target : join_path(context_.target, gap.folder)) + ": ",
             gap.error);
  }

 private:
  // A path only the source has that is one name with a target path spelled
  // otherwise. With add on, the target's file and folders take the source's
  // spelling by renames in place, and each file whose spelling changes is
  // reported as added; then the two compare like a path both trees hold.
  void paired_path(std::size_t s, std::size_t t) {
    const Path source_path = source_[s];
    Listed target_listed = listed_in_target(t);
    if (context_.strategy.add) {
      const Path target_path = target_[t];
      // Read before the rename: FAT drivers give a renamed file the time of
      // its rename, which would hide an edit of the source.
      if (!target_listed.time && (context_.strategy.update || context_.strategy.replace)) {
        if (Result<FileTime> time = time_of(context_.target, target_path, target_listed); time)
          target_listed.time = time.value();
      }
      target_listed.stat.reset();
      const Respelling::File done = respelling_.file(source_path, target_path);
      if (done.folders.failed) folder_failed(*done.folders.failed);
      if (done.failed)
        fail("add failed on " + path_display(join_path(context_.target, done.failed->path)) + ": ", done.failed->error);
      if (done.path && compare_paths(*done.path, target_path) != 0) {
        say("add\t" + path_display(join_path(context_.target, *done.path)));
        counts_.add += 1;
        decide(source_path, PathAction::add, PathReason::only_source);
      }
    }
    common_path(source_path, listed(source_, s), target_listed);
  }

  // A folder's rename is reported as its creation.
  void folder_failed(const RespellFailure& failure) {
    fail("create dir " + path_display(join_path(context_.target, failure.path)) + " failed: ", failure.error);
  }

  // What a list gave of a file before anything is read of it: its time
  // (Windows listings), or its times and size as the walk read them with
  // the listing (Linux, a remote tree).
  struct Listed {
    std::optional<FileTime> time;
    std::optional<ListedStat> stat;
  };
  static Listed listed(const FileList& list, std::size_t i) { return {list.listed_time(i), list.listed_stat(i)}; }
  // The same of a target file, but never what the walk read of a file that
  // may be one of the run's own (its log, written on while the job runs):
  // that one's time is read when it is compared, as for a local target.
  Listed listed_in_target(std::size_t t) const {
    Listed got = listed(target_, t);
    if (got.stat && !context_.guarded.empty()) {
      const Path path = target_[t];
      PathView folder, name;
      split_leaf(path, folder, name);
      for (const GuardedFile& file : context_.guarded)
        if (file.name.empty() || fold_name(name) == fold_name(file.name)) got.stat.reset();
    }
    return got;
  }
  // The file's time: as listed, or as the walk read it with the listing
  // (which the tree then keeps as read), or read now.
  Result<FileTime> time_of(const Path& root, PathView relative, const Listed& listed) {
    if (listed.stat) {
      context_.ops.take_listed(root, relative, *listed.stat);
      return listed.stat->modified;
    }
    if (listed.time) return *listed.time;
    return context_.ops.modified_time(root, relative);
  }

  // A path both trees hold: its times decide between update and replace.
  // Where the listings gave the times (Windows), or the walk read them as
  // it listed (Linux, a remote tree), they are taken as they were listed:
  // a file written since is caught by the next run. Otherwise both are
  // read, also when the first read fails.
  void common_path(PathView relative, const Listed& source_listed = {}, const Listed& target_listed = {}) {
    const Strategy& strategy = context_.strategy;
    if (!strategy.update && !strategy.replace) {
      decide(relative, PathAction::nothing, PathReason::no_overwrite);
      return;
    }
    Result<FileTime> source_time = time_of(context_.source, relative, source_listed);
    Result<FileTime> target_time = time_of(context_.target, relative, target_listed);
    if (source_time && target_time) {
      const TimeGrain grain = context_.ops.time_grain_at(context_.target, relative);
      bool newer = is_newer(source_time.value(), target_time.value(), grain);
      // Where the copy's volume rounded the source's time, an edit within
      // that step shows in no time; a copy of another size is not of this
      // version. (Sizes are asked only there: never on exact volumes.) A
      // time the volume cannot hold at all (after 2107 on exFAT) is stored
      // as some other time, so the sizes alone tell, or the file would be
      // copied again on every run.
      if (beyond_volume_range(source_time.value(), grain))
        newer = sizes_differ(relative);
      else if (!newer && within_one_step(source_time.value(), target_time.value(), grain))
        newer = sizes_differ(relative);
      if (newer) {
        if (strategy.update)
          overwrite(relative, "update", counts_.update, PathAction::update, PathReason::source_newer);
        else
          decide(relative, PathAction::nothing, PathReason::source_newer);
      } else if (strategy.replace) {
        overwrite(relative, "replace", counts_.replace, PathAction::replace, PathReason::source_not_newer);
      } else {
        decide(relative, PathAction::nothing, PathReason::source_not_newer);
      }
    } else if (strategy.update && strategy.replace) {
      overwrite(relative, "replace", counts_.replace, PathAction::replace, PathReason::times_unread);
    } else {
      decide(relative, PathAction::nothing, PathReason::times_unread);
    }
  }

  bool sizes_differ(PathView relative) {
    Result<std::uint64_t> source_size = context_.ops.file_size(context_.source, relative);
    if (!source_size) return false;
    Result<std::uint64_t> target_size = context_.ops.file_size(context_.target, relative);
    return target_size && target_size.value() != source_size.value();
  }

  void add_path(std::size_t index, bool name_taken) {
    const Path relative = source_[index];
    if (!context_.strategy.add) {
      decide(relative, PathAction::nothing, PathReason::only_source);
      return;
    }
    if (not_tried(relative)) return;
    Path target_path = join_path(context_.target, relative);
    if (name_taken || twin_takes_name(index, relative) || reached_through_short_name(context_.ops, context_.target, relative)) {
      refuse(relative, target_path);
      return;
    }
    if (context_.versions_folder_reserved && lies_in_versions_folder(relative)) {
      fail("add failed on " + path_display(target_path) + ": ",
           FsError::simple(ErrorKind::AlreadyExists, "the target keeps its earlier versions under this name"));
      return;
    }
    PathView folder = parent_path(relative);
    // Folders the target holds spelled otherwise take the source's spelling
    // first; the file goes in also where that fails.
    if (!target_.empty() && !folder.empty())
      if (std::optional<RespellFailure> failed = respelling_.folders(relative).failed) folder_failed(*failed);
    // Called before every copy, also when the folder exists already.
    Result<void> made = context_.ops.make_folders(context_.source, context_.target, folder);
    if (!made) {
      // A target root that cannot be made (a drive or volume that is not
      // there) would fail every copy alike: one line for the job.
      if (Result<FileStamp> root = context_.ops.file_stamp(context_.target, Path()); !root && is_absent(root.error())) {
        fail("target not reached, nothing copied: " + path_display(context_.target) + ": ", made.error(), relative);
        stop_ = Stop{"the target was not reached", 0, false};
        return;
      }
      fail("create dir " + path_display(parent_path(target_path)) + " failed: ", name_failure(made.error(), folder, relative),
           relative);
      stop_on_full_disk(made.error());
      return;
    }
    copy_then(relative, CopyMode::create_new, [this, relative, target_path](const Result<void>& copied) {
      added(relative, target_path, copied);
    });
  }

  // What follows an add's copy.
  void added(const Path& relative, const Path& target_path, const Result<void>& copied) {
    if (!copied && stopped_alike(copied.error())) {
      (void)not_tried(relative);
      return;
    }
    if (!copied && copied.error().kind == ErrorKind::AlreadyExists) {
      // A file stands there that the scan did not list. The volume's answer
      // counts over the table: where its folder lists it under another
      // spelling (an earlier path of this run that the volume spells alike,
      // a file it finds through its short name), the name is another
      // file's; so it is in a folder that folds where its listing tells
      // nothing of the spelling a file was given. Where it lists this very
      // spelling, the file was made since the scan or in a folder that
      // could not be listed.
      PathView folder, leaf;
      split_leaf(relative, folder, leaf);
      Result<Path> held = context_.ops.held_name(context_.target, relative);
      if (held && (held.value() != leaf || (folding_.folds(folder) && !folding_.lists_as_given(folder)))) {
        refuse(relative, target_path);
        return;
      }
      common_path(relative);
      return;
    }
    if (!copied) {
      PathView unused, leaf;
      split_leaf(relative, unused, leaf);
      fail(std::string("add") + failed_on(copied.error()) + path_display(target_path) + ": ",
           name_failure(copied.error(), leaf, relative), relative);
      stop_on_full_disk(copied.error());
      return;
    }
    say("add\t" + path_display(target_path));
    counts_.add += 1;
    decide(relative, PathAction::add, PathReason::only_source);
  }

  // A name the target's file system cannot hold, which its driver answers
  // with "not found", fails as what it is, not as a file that is missing:
  // the source file is there still, and the name holds such a character.
  FsError name_failure(const FsError& answer, PathView names, PathView relative) {
    if (!may_be_unholdable_name(answer)) return answer;
    const std::optional<std::string> character = unholdable_character(names);
    if (!character || !context_.ops.file_stamp(context_.source, relative)) return answer;
    return unholdable_name_error(answer, *character);
  }

  // Copies on the job's thread, or where the target or the source is
  // remote, on another while the comparison goes on; then runs after with
  // the outcome, in its place in the order.
  void copy_then(const Path& relative, CopyMode mode, std::function<void(const Result<void>&)> after) {
    if (context_.overlapped) {
      context_.overlapped->copy_then(context_.source, relative, mode, std::move(after));
      return;
    }
    after(context_.ops.copy_file(context_.source, context_.target, relative, mode));
  }

  // Writes a line of the job in its place in the order of the paths.
  void say(std::string line) {
    in_order([this, line = std::move(line)] { context_.log.write_line(line); });
  }
  void in_order(std::function<void()> step) {
    if (context_.overlapped)
      context_.overlapped->in_order(std::move(step));
    else
      step();
  }

  // True when the target takes the path's name for its twin's, an earlier
  // path only the source lists that folds alike. The volume is asked where
  // it can be: the name finds a file, or the twin's copy is there and the
  // name does not find it. Where neither is there (a rehearsal, or the
  // twin's add failed), the table and the folders' folding decide.
  bool twin_takes_name(std::size_t index, PathView relative) {
    const std::size_t twin = names_.twin(index);
    if (twin == NameMatches::no_twin) return false;
    if (context_.ops.file_stamp(context_.target, relative)) return true;
    const Path twin_path = source_[twin];
    if (context_.ops.file_stamp(context_.target, twin_path)) return false;
    return one_name_in_target(twin_path, relative, folding_);
  }

  void refuse(PathView relative, const Path& target_path) {
    fail("add failed on " + path_display(target_path) + ": ",
         FsError::simple(ErrorKind::AlreadyExists, "the target's file system takes this name for another file"),
         relative);
  }

  void delete_path(PathView relative) {
    if (!context_.strategy.delete_) {
      decide(relative, PathAction::nothing, PathReason::only_target);
      return;
    }
    if (source_empty_) {
      decide(relative, PathAction::nothing, PathReason::source_empty);
      return;
    }
    if (withheld_by_untold_mount(relative)) {
      decide(relative, PathAction::nothing, PathReason::untold_mount);
      return;
    }
    if (UnreadFolder* unread = unread_folder_holding(relative)) {
      report_withheld_deletions(*unread);
      decide(relative, PathAction::nothing, PathReason::source_folder_unread);
      return;
    }
    Path target_path = join_path(context_.target, relative);
    if (const GuardedFile* own = run_file_at(relative)) {
      report_left_alone(relative, target_path, *own);
      return;
    }
    Result<void> removed;
    if (context_.versions) {
      Result<SetAside> moved = context_.versions->set_aside(relative, false);
      if (!moved) removed = failure(moved.error());
    } else {
      removed = context_.ops.remove_file(context_.target, relative);
    }
    if (!removed) {
      // The one failure line with a space before its colon.
      fail("delete failed on " + path_display(target_path) + " : ", removed.error(), relative);
      return;
    }
    say("delete\t" + path_display(target_path));
    counts_.delete_ += 1;
    decide(relative, PathAction::delete_, PathReason::only_target);
  }

  // The copy of an update or a replace; the target's folder exists already.
  void overwrite(PathView relative, const char* action, std::uint32_t& counter, PathAction done, PathReason reason) {
    Path target_path = join_path(context_.target, relative);
    if (const GuardedFile* own = run_file_at(relative)) {
      report_left_alone(relative, target_path, *own);
      return;
    }
    if (not_tried(relative)) return;
    // The old copy keeps a second name among the versions, or where the
    // volume keeps none, moves there before the new one takes its name.
    std::optional<SetAside> aside;
    if (context_.versions) {
      Result<SetAside> kept = context_.versions->set_aside(relative, true);
      if (!kept) {
        fail(std::string(action) + " failed on " + path_display(target_path) + ": ", kept.error(), relative);
        return;
      }
      aside = kept.value();
    }
    const CopyMode mode = aside == SetAside::moved ? CopyMode::create_new : CopyMode::replace;
    copy_then(Path(relative), mode,
              [this, relative = Path(relative), target_path, action, &counter, aside, done,
               reason](const Result<void>& copied) {
                if (!copied && stopped_alike(copied.error())) {
                  (void)not_tried(relative);
                  return;
                }
                if (!copied) {
                  if (aside) context_.versions->take_back(relative, *aside);
                  fail(std::string(action) + failed_on(copied.error()) + path_display(target_path) + ": ",
                       copied.error(), relative);
                  stop_on_full_disk(copied.error());
                  return;
                }
                say(std::string(action) + "\t" + path_display(target_path));
                counter += 1;
                decide(relative, done, reason);
              });
  }
  // A copy whose source changed while it was read is no failure of the
  // target: it was left as it was, and the next run copies the file again.
  static const char* failed_on(const FsError& error) {
    return is_source_changed(error) ? " not done on " : " failed on ";
  }

  void decide(PathView relative, PathAction action, PathReason reason, std::string detail = {}) {
    if (context_.decisions) context_.decisions->decided(relative, PathDecision{action, reason, std::move(detail)});
  }

  // After the first "no space" every further copy would fail alike, one
  // line each: the job tries none, deletions still go on, and one line at
  // the end says how many were not tried. The error counter counts them
  // all, so it still tells how many files the backup lacks.
  void stop_on_full_disk(const FsError& error) {
    if (stop_ || (error.kind != ErrorKind::StorageFull && error.kind != ErrorKind::FilesystemQuotaExceeded)) return;
    stop_ = Stop{"the target's disk is full", 0, true};
  }

  // True, counting it, for a copy that a stop keeps from being tried.
  bool not_tried(PathView relative) {
    if (!stop_) return false;
    counts_.error += 1;
    if (stop_->said_at_end) stop_->not_tried += 1;
    decide(relative, PathAction::error, PathReason::not_tried, stop_->why);
    return true;
  }

  // A copy that was under way when an earlier one stopped the job, and
  // failed as that one did: one thread would not have tried it.
  bool stopped_alike(const FsError& error) const {
    return stop_ && stop_->said_at_end &&
           (error.kind == ErrorKind::StorageFull || error.kind == ErrorKind::FilesystemQuotaExceeded);
  }

  // The failure line of a path's action (none for the job's own lines).
  void fail(const std::string& text, const FsError& error, std::optional<PathView> relative = std::nullopt) {
    const std::string line = text + display(error);
    in_order([this, line] { context_.log.write_error(line); });
    counts_.error += 1;
    if (relative) decide(*relative, PathAction::error, PathReason::failed, line);
  }

  // A source folder that could not be read would make its unread files look
  // deleted; deleting their copies would lose data. The unread folder that
  // holds relative, if any.
  UnreadFolder* unread_folder_holding(PathView relative) {
    for (UnreadFolder& unread : gaps_)
      if (lies_in(relative, unread.first->folder)) return &unread;
    return nullptr;
  }

  // A mount in the target that may be a view of the source (an NFS, SMB or
  // sshfs mount of the very folder): deleting through it could delete the
  // source's own files. Each such mount says so once, when it first holds a
  // deletion back.
  bool withheld_by_untold_mount(PathView relative) {
    for (auto& [mount, reported] : untold_) {
      if (!lies_in(relative, *mount)) continue;
      if (!reported) {
        reported = true;
        say("# delete skipped below " + path_display(join_path(context_.target, *mount)) +
                ": a network or FUSE mount that may show the source");
      }
      return true;
    }
    return false;
  }

  // Each unread folder says so once, when it first holds a deletion back.
  void report_withheld_deletions(UnreadFolder& unread) {
    auto& [gap, reported] = unread;
    if (reported) return;
    reported = true;
    Path folder = gap->folder.empty() ? context_.source : join_path(context_.source, gap->folder);
    fail("delete skipped, source not fully read: " + path_display(folder) + ": ", gap->error);
  }

  // A source that was read whole and holds no file the rules keep is far
  // more often a disk not mounted, a folder emptied by mistake or rules that
  // no longer match than a wish to empty the backup: its copies stay.
  void hold_deletions_of_empty_source() {
    if (!context_.strategy.delete_ || !source_.empty() || !source_.gaps().empty() || target_.empty()) return;
    source_empty_ = true;
    const std::size_t kept = target_.size();
    fail("delete skipped, the source holds no file: " + path_display(context_.source) + ": ",
         FsError::simple(ErrorKind::NotFound, "the rules keep no file there; the target's " + std::to_string(kept) +
                                                  (kept == 1 ? " file is kept" : " files are kept")));
  }

  // The files of the run are never deleted or overwritten by it: the run's
  // file that the target's entry at relative is, if any.
  const GuardedFile* run_file_at(PathView relative) {
    if (context_.guarded.empty()) return nullptr;
    for (const GuardedFile& file : context_.guarded)
      for (const Path& seen : file.seen_at)
        if (compare_paths(seen, relative) == 0) return &file;
    Result<FileStamp> stamp = context_.ops.file_stamp(context_.target, relative);
    if (!stamp) return nullptr;
    PathView folder, name;
    split_leaf(relative, folder, name);
    for (const GuardedFile& file : context_.guarded)
      if (file.stamp.id == stamp.value().id || same_name(folder, name, file)) return &file;
    // Below a mount whose source cannot be told, a view of their folder
    // shows them under identities of their own: an entry of the
    // configuration's name with the size and modification time (to the
    // second, as network file systems keep it) that the configuration has
    // now is taken for it; one of the log's name for the log, which the run
    // writes all along, so that what such a mount shows of its size and
    // time (kept for a while in the mount's cache) may be of a moment ago.
    if (below_untold_mount(relative)) {
      for (const GuardedFile& file : context_.guarded) {
        if (file.name.empty() || name != PathView(file.name)) continue;
        if (file.written) return &file;
        Result<FileStamp> now = context_.ops.file_stamp(file.path, Path());
        if (now && now.value().size == stamp.value().size &&
            now.value().modified.seconds == stamp.value().modified.seconds)
          return &file;
      }
    }
    return nullptr;
  }

  bool below_untold_mount(PathView relative) const {
    for (const auto& [mount, reported] : untold_)
      if (lies_in(relative, *mount)) return true;
    return false;
  }

  void report_left_alone(PathView relative, const Path& target_path, const GuardedFile& file) {
    say("# left alone: " + path_display(target_path) + ", " + file.what);
    decide(relative, PathAction::nothing, PathReason::left_alone, file.what);
  }

  // True when the target's name is the run file's by the target's rules:
  // in the same folder, spelled alike or alike in a folding folder.
  bool same_name(PathView folder, PathView name, const GuardedFile& file) {
    if (file.name.empty() || fold_name(name) != fold_name(file.name)) return false;
    Result<FileStamp> holder = context_.ops.file_stamp(context_.target, folder);
    if (!holder || holder.value().id != file.folder) return false;
    return name == file.name || folding_.folds(folder);
  }

  SyncContext& context_;
  const FileList& source_;
  const FileList& target_;
  JobCounts& counts_;
  std::vector<UnreadFolder> gaps_;
  bool source_empty_ = false;  // no deletion, since the source holds no file
  std::vector<std::pair<const Path*, bool>> untold_;  // with whether it was reported
  TargetFolding folding_;
  Respelling respelling_;
  NameMatches names_;
  // Set once a failure shows that further copies would fail alike.
  struct Stop {
    std::string why;
    std::uint32_t not_tried = 0;
    bool said_at_end = true;  // false where the stop's own line said it all
  };
  std::optional<Stop> stop_;
};

}  // namespace

void reconcile(SyncContext& context, const FileList& source, const FileList& target, JobCounts& counts) {
  Reconciler(context, source, target, counts).run();
}

}  // namespace kelvane
