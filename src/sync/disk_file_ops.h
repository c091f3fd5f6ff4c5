// The file operations that act on the disk.
#pragma once

#include <map>
#include <memory>

#include "platform/file_tree.h"
#include "sync/file_ops.h"

namespace kelvane {

// Holds one FileTree per root it is asked about, for as long as it lives
// (one job): each root is opened once, and the folders of the last path
// reached in each tree stay open between consecutive operations.
class DiskFileOps final : public FileOps {
 public:
  // remote_threads: how many operations at once a job sends to a remote
  // volume (see remote_threads()).
  explicit DiskFileOps(std::size_t remote_threads = standard_remote_threads) : remote_threads_(remote_threads) {}

  FileList list_files(const Path& root, const PathFilter& filter, const Path* leave_out,
                      PathView pass_over = {}) override;
  Result<FileTime> modified_time(const Path& root, PathView relative) override;
  void take_listed(const Path& root, PathView relative, const ListedStat& stat) override;
  Result<std::uint64_t> file_size(const Path& root, PathView relative) override;
  Result<FileStamp> file_stamp(const Path& root, PathView relative) override;
  TimeGrain time_grain(const Path& root) override;
  TimeGrain time_grain_at(const Path& root, PathView relative) override;
  bool contains(const Path& root, const Path& path) override;
  std::optional<Path> shown_through(const Path& root, PathView mount, const Path& folder) override;
  Result<bool> folder_is_empty(const Path& folder) override;
  bool refuses_windows_names(const Path& folder) override { return kelvane::refuses_windows_names(folder); }
  Result<void> make_folders(const Path& source_root, const Path& target_root, PathView folder) override;
  Result<void> copy_file(const Path& source_root, const Path& target_root, PathView relative, CopyMode mode) override;
  Result<void> readable(const Path& root, PathView relative) override;
  Result<void> remove_file(const Path& target_root, PathView relative) override;
  Result<SetAside> set_aside(const Path& target_root, PathView relative, PathView aside, bool keep) override;
  Result<Path> rename_entry(const Path& target_root, PathView relative, PathView new_name) override;
  Result<Path> held_name(const Path& root, PathView relative) override;
  Result<std::vector<Path>> folder_names(const Path& root, PathView relative) override;
  void remove_leftovers(const Path& root) override;
  bool grain_judged(const Path& root, PathView relative) override;
  bool size_known(const Path& root, PathView relative) override;
  bool remote(const Path& root) override;
  std::size_t remote_threads() override { return remote_threads_; }
  std::unique_ptr<FileOps> worker() override;
  FileTree::ChangedFolders take_changed_folders(const Path& target_root) override;
  void add_changed_folders(const Path& target_root, const FileTree::ChangedFolders& changed) override;

 private:
  FileTree& tree(const Path& root);

  const std::size_t remote_threads_;
  std::map<Path, std::unique_ptr<FileTree>> trees_;
  // The two trees asked about last, most recent first: a job's calls
  // alternate between its source and its target, several for every file.
  FileTree* recent_[2] = {nullptr, nullptr};
};

}  // namespace kelvane
