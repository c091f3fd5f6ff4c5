// The base of every form of the file operations that wraps another: each
// operation passes through to the inner one, so that a wrapper overrides
// only what it does otherwise and can forget none (the rehearsal's
// DryRunFileOps, kelvane-explain's recorder). An operation added to FileOps
// is added here once.
#pragma once

#include <vector>

#include "sync/file_ops.h"

namespace kelvane {

class PassThroughFileOps : public FileOps {
 public:
  // Passes through to inner, which must outlive this object.
  explicit PassThroughFileOps(FileOps& inner) : inner_(inner) {}

  FileList list_files(const Path& root, const PathFilter& filter, const Path* leave_out,
                      PathView pass_over = {}) override {
    return inner_.list_files(root, filter, leave_out, pass_over);
  }
  Result<FileTime> modified_time(const Path& root, PathView relative) override {
    return inner_.modified_time(root, relative);
  }
  void take_listed(const Path& root, PathView relative, const ListedStat& stat) override {
    inner_.take_listed(root, relative, stat);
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
  std::optional<Path> shown_through(const Path& root, PathView mount, const Path& folder) override {
    return inner_.shown_through(root, mount, folder);
  }
  Result<bool> folder_is_empty(const Path& folder) override { return inner_.folder_is_empty(folder); }
  bool refuses_windows_names(const Path& folder) override { return inner_.refuses_windows_names(folder); }
  Result<void> make_folders(const Path& source_root, const Path& target_root, PathView folder) override {
    return inner_.make_folders(source_root, target_root, folder);
  }
  Result<void> copy_file(const Path& source_root, const Path& target_root, PathView relative, CopyMode mode) override {
    return inner_.copy_file(source_root, target_root, relative, mode);
  }
  Result<void> readable(const Path& root, PathView relative) override { return inner_.readable(root, relative); }
  Result<void> remove_file(const Path& target_root, PathView relative) override {
    return inner_.remove_file(target_root, relative);
  }
  Result<SetAside> set_aside(const Path& target_root, PathView relative, PathView aside, bool keep) override {
    return inner_.set_aside(target_root, relative, aside, keep);
  }
  Result<Path> rename_entry(const Path& target_root, PathView relative, PathView new_name) override {
    return inner_.rename_entry(target_root, relative, new_name);
  }
  Result<Path> held_name(const Path& root, PathView relative) override { return inner_.held_name(root, relative); }
  Result<std::vector<Path>> folder_names(const Path& root, PathView relative) override {
    return inner_.folder_names(root, relative);
  }
  void remove_leftovers(const Path& root) override { inner_.remove_leftovers(root); }
  bool grain_judged(const Path& root, PathView relative) override {
    return inner_.grain_judged(root, relative);
  }
  bool size_known(const Path& root, PathView relative) override { return inner_.size_known(root, relative); }
  bool remote(const Path& root) override { return inner_.remote(root); }
  std::size_t remote_threads() override { return inner_.remote_threads(); }
  FileTree::ChangedFolders take_changed_folders(const Path& target_root) override {
    return inner_.take_changed_folders(target_root);
  }
  void add_changed_folders(const Path& target_root, const FileTree::ChangedFolders& changed) override {
    inner_.add_changed_folders(target_root, changed);
  }
  // None: a worker of the inner operations would not do what this form
  // does otherwise. A wrapper that runs on several threads makes its own.
  std::unique_ptr<FileOps> worker() override { return nullptr; }

 protected:
  FileOps& inner() { return inner_; }

 private:
  FileOps& inner_;
};

}  // namespace kelvane
