// Rehearsal: reads pass through to the disk (or another FileOps), changes
// do nothing and succeed.
#pragma once

#include <memory>
#include <vector>

#include "sync/disk_file_ops.h"
#include "sync/file_ops.h"
#include "sync/pass_through_file_ops.h"

namespace kelvane {

class DryRunFileOps final : public PassThroughFileOps {
 public:
  // Reads the disk through a DiskFileOps of its own.
  DryRunFileOps() : DryRunFileOps(std::make_unique<DiskFileOps>()) {}
  // Reads through inner, which must outlive this object.
  explicit DryRunFileOps(FileOps& inner) : PassThroughFileOps(inner) {}

  Result<void> make_folders(const Path&, const Path&, PathView) override { return {}; }
  // An add finds what a real one would find at its path, so that the
  // rehearsal decides as the run would; otherwise every change succeeds.
  Result<void> copy_file(const Path&, const Path& target_root, PathView relative, CopyMode mode) override {
    if (mode == CopyMode::create_new) {
      Result<FileStamp> there = inner().file_stamp(target_root, relative);
      // A file is found as a real add would find it; a link or special file
      // there would be replaced, and a folder makes the real add fail.
      if (there && there.value().regular) return failure(FsError::bare(ErrorKind::AlreadyExists));
    }
    return {};
  }
  Result<void> remove_file(const Path&, PathView) override { return {}; }
  // A rehearsed rename is remembered, so that the entry is then held by
  // its new name as after a real one.
  Result<void> rename_entry(const Path& root, PathView relative, PathView new_name) override {
    renamed_.push_back(join_path(root, join_path(parent_path(relative), new_name)));
    return {};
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
  std::vector<Path> renamed_;  // the entries renamed in rehearsal, by their new paths
};

}  // namespace kelvane
