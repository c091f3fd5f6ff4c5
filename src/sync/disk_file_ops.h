// The file operations that act on the disk.
#pragma once

#include "platform/native_fs.h"
#include "sync/file_ops.h"

namespace kelvane {

class DiskFileOps final : public FileOps {
 public:
  FileList list_files(const Path& root, const PathFilter& filter) override;
  Result<FileTime> modified_time(const Path& path) override;
  Result<void> create_dirs(const Path& target_root, const Path& folder) override;
  Result<void> copy_file(const Path& from, const Path& to) override;
  Result<void> remove_file(const Path& target_root, const Path& file) override;

 private:
  // create_dirs without the link check: the folder and its missing ancestors.
  Result<void> make_dirs(const Path& folder);

  // Forgotten by every other operation: it may keep folders open only
  // across a series of reads with no change of ours in between.
  ModifiedTimeReader times_;
  // The last folder create_dirs found or made free of links below its
  // target root, and that root. Consecutive adds mostly go into one folder
  // or its neighbours; the components they share with it are not looked at
  // again. Cleared by every operation that may remove folders.
  Path checked_root_;
  Path checked_folder_;
};

}  // namespace kelvane
