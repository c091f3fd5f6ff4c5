// Rehearsal: reads pass through to the disk (or another FileOps), changes
// do nothing and succeed.
#pragma once

#include <memory>
#include <vector>

#include "sync/disk_file_ops.h"
#include "sync/file_ops.h"

namespace kelvane {

class DryRunFileOps final : public FileOps {
 public:
  // Reads the disk through a DiskFileOps of its own.
  DryRunFileOps() : owned_(std::make_unique<DiskFileOps>()), inner_(*owned_) {}
  // Reads through inner, which must outlive this object.
  explicit DryRunFileOps(FileOps& inner) : inner_(inner) {}

  FileList list_files(const Path& root, const PathFilter& filter, const Path* leave_out) override {
    return inner_.list_files(root, filter, leave_out);
  }
  Result<FileTime> modified_time(const Path& root, PathView relative) override {
    return inner_.modified_time(root, relative);
  }
  Result<std::uint64_t> file_size(const Path& root, PathView relative) override {
    return inner_.file_size(root, relative);
  }
  Result<FileStamp> file_stamp(const Path& root, PathView relative) override {
    return inner_.file_stamp(root, relative);
  }
  TimeGrain time_grain(const Path& root) override { return inner_.time_grain(root); }
  TimeGrain time_grain_at(const Path& root, PathView relative) override {
    return inner_.time_grain_at(root, relative);
  }
  bool contains(const Path& root, const Path& path) override { return inner_.contains(root, path); }
  Result<bool> folder_is_empty(const Path& folder) override { return inner_.folder_is_empty(folder); }

  Result<void> make_folders(const Path&, const Path&, PathView) override { return {}; }
  // An add finds what a real one would find at its path, so that the
  // rehearsal decides as the run would; otherwise every change succeeds.
  Result<void> copy_file(const Path&, const Path& target_root, PathView relative, CopyMode mode) override {
    if (mode == CopyMode::create_new) {
      Result<FileStamp> there = inner_.file_stamp(target_root, relative);
      // A file is found as a real add would find it; a link or special file
      // there would be replaced, and a folder makes the real add fail.
      if (there && there.value().regular) return failure(FsError::bare(ErrorKind::AlreadyExists));
    }
    return {};
  }
  Result<void> remove_file(const Path&, PathView) override { return {}; }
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
    return inner_.held_name(root, relative);
  }
  Result<std::vector<Path>> folder_names(const Path& root, PathView relative) override {
    return inner_.folder_names(root, relative);
  }
  void remove_leftovers(const Path&) override {}

 private:
  std::unique_ptr<FileOps> owned_;
  FileOps& inner_;
  std::vector<Path> renamed_;  // the entries renamed in rehearsal, by their new paths
};

}  // namespace kelvane
