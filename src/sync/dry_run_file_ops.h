// Rehearsal: reads pass through to the disk (or another FileOps), changes
// do nothing and succeed. kelvane-explain's rehearsal may also ask for the
// failures that can be known without writing.
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "sync/disk_file_ops.h"
#include "sync/file_ops.h"
#include "sync/name_limits.h"
#include "sync/pass_through_file_ops.h"

namespace kelvane {

// What a rehearsal's changes meet. A dry run reports every change as the
// run would if each succeeded, and never a failure; kelvane-explain's
// rehearsal also meets the failures that reading tells beforehand (a
// source file that cannot be opened, a name the target's volume cannot
// hold), so that it can say which copies tonight's run would fail.
enum class Foresight { every_change_succeeds, known_failures };

class DryRunFileOps final : public PassThroughFileOps {
 public:
  // Reads the disk through a DiskFileOps of its own.
  DryRunFileOps() : DryRunFileOps(std::make_unique<DiskFileOps>()) {}
  // Reads through inner, which must outlive this object.
  explicit DryRunFileOps(FileOps& inner, Foresight foresight = Foresight::every_change_succeeds)
      : PassThroughFileOps(inner), foresight_(foresight) {}

  // Nothing is made; with known_failures, a folder whose name the target's
  // volume cannot hold fails as it would in the run.
  Result<void> make_folders(const Path&, const Path& target_root, PathView folder) override {
    if (foresight_ == Foresight::every_change_succeeds) return {};
    return unholdable(target_root, folder);
  }
  // An add finds a file at its path as a real one would, so that the
  // rehearsal decides as the run would; with known_failures a copy also
  // meets a source file it cannot open and a name the target's volume
  // cannot hold. Otherwise every change succeeds.
  Result<void> copy_file(const Path& source_root, const Path& target_root, PathView relative, CopyMode mode) override {
    if (foresight_ == Foresight::known_failures) {
      if (Result<void> read = inner().readable(source_root, relative); !read) return read;
      PathView folder, leaf;
      split_leaf(relative, folder, leaf);
      if (Result<void> held = unholdable(target_root, leaf); !held) return held;
    }
    if (mode == CopyMode::create_new) {
      Result<FileStamp> there = inner().file_stamp(target_root, relative);
      // A file is found as a real add would find it; a link or special file
      // there would be replaced, and a folder makes the real add fail.
      if (there && there.value().regular) return failure(FsError::bare(ErrorKind::AlreadyExists));
    }
    return {};
  }
  Result<void> remove_file(const Path&, PathView) override { return {}; }
  // Kept as by a second name, so that the rehearsal overwrites in place.
  Result<SetAside> set_aside(const Path&, PathView, PathView, bool) override { return SetAside::linked; }
  // A rehearsed rename is remembered, so that the entry is then held by
  // its new name as after a real one.
  Result<Path> rename_entry(const Path& root, PathView relative, PathView new_name) override {
    renamed_.push_back(join_path(root, join_path(parent_path(relative), new_name)));
    return Path(new_name);
  }
  Result<Path> held_name(const Path& root, PathView relative) override {
    for (const Path& path : renamed_) {
      if (path != join_path(root, relative)) continue;
      PathView folder, name;
      split_leaf(relative, folder, name);
      return Path(name);
    }
    return inner().held_name(root, relative);
  }
  void remove_leftovers(const Path&) override {}

 private:
  explicit DryRunFileOps(std::unique_ptr<FileOps> owned) : PassThroughFileOps(*owned), owned_(std::move(owned)) {}

  std::unique_ptr<FileOps> owned_;
  Foresight foresight_ = Foresight::every_change_succeeds;
  Result<void> unholdable(const Path& target_root, PathView names) {
    std::optional<std::string> character = unholdable_character(names);
    if (!character) return {};
    if (!refusing_ || refusing_->first != target_root)
      refusing_.emplace(target_root, target_refuses_windows_names(inner(), target_root));
    if (!refusing_->second) return {};
    return failure(unholdable_name_error(FsError::from_os(invalid_name_code()), *character));
  }

  std::vector<Path> renamed_;  // the entries renamed in rehearsal, by their new paths
  // Whether the target root's volume refuses the names Windows refuses.
  std::optional<std::pair<Path, bool>> refusing_;
};

}  // namespace kelvane
