#include "sync/reconcile.h"

#include <optional>

#include "platform/fs_error.h"
#include "sync/file_times.h"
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

class Reconciler {
 public:
  Reconciler(SyncContext& context, const FileList& source, const FileList& target, JobCounts& counts)
      : context_(context), source_(source), target_(target), counts_(counts),
        folding_(context.ops, context.target),
        respelling_(context.ops, context.target, source, target, folding_) {
    for (const ScanGap& gap : source.gaps()) gaps_.push_back({&gap, false});
  }

  void run() {
    names_ = match_names(context_.ops, context_.source, context_.target, context_.strategy, source_, target_, folding_);
    RunProgress& progress = context_.log.progress();
    if (progress.active()) progress.start_acting(union_size(source_, target_));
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
        else common_path(source_[s], source_.listed_time(s), target_.listed_time(t));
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
      const Respelling::File done = respelling_.file(source_path, target_path);
      if (done.folders.failed) folder_failed(*done.folders.failed);
      if (done.failed)
        fail("add failed on " + path_display(join_path(context_.target, done.failed->path)) + ": ", done.failed->error);
      if (done.path && compare_paths(*done.path, target_path) != 0) {
        context_.log.write_line("add\t" + path_display(join_path(context_.target, *done.path)));
        counts_.add += 1;
      }
    }
    common_path(source_path, source_.listed_time(s), target_time);
  }

  // A folder's rename is reported as its creation.
  void folder_failed(const RespellFailure& failure) {
    fail("create dir " + path_display(join_path(context_.target, failure.path)) + " failed: ", failure.error);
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
    if (name_taken || twin_takes_name(index, relative) || reached_through_short_name(context_.ops, context_.target, relative)) {
      refuse(target_path);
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
      fail("create dir " + path_display(parent_path(target_path)) + " failed: ", made.error());
      return;
    }
    Result<void> copied = context_.ops.copy_file(context_.source, context_.target, relative, CopyMode::create_new);
    if (!copied && copied.error().kind == ErrorKind::AlreadyExists) {
      // A file stands there that the scan did not list. The volume's answer
      // counts over the table: where its folder lists it under another
      // spelling (an earlier path of this run that the volume spells alike,
      // a file it finds through its short name), the name is another
      // file's; so it is in a folder that folds where its listing tells
      // nothing of the spelling a file was given. Where it lists this very
      // spelling, the file was made since the scan or in a folder that
      // could not be listed.
      PathView unused, leaf;
      split_leaf(relative, unused, leaf);
      Result<Path> held = context_.ops.held_name(context_.target, relative);
      if (held && (held.value() != leaf || (folding_.folds(folder) && !folding_.lists_as_given(folder)))) {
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
    return name == file.name || folding_.folds(folder);
  }

  SyncContext& context_;
  const FileList& source_;
  const FileList& target_;
  JobCounts& counts_;
  std::vector<std::pair<const ScanGap*, bool>> gaps_;  // with whether it was reported
  TargetFolding folding_;
  Respelling respelling_;
  NameMatches names_;
};

}  // namespace

void reconcile(SyncContext& context, const FileList& source, const FileList& target, JobCounts& counts) {
  Reconciler(context, source, target, counts).run();
}

}  // namespace kelvane
