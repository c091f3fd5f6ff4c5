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
  // Forgotten by every other operation: it may keep folders open only
  // across a series of reads with no change of ours in between.
  ModifiedTimeReader times_;
};

}  // namespace kelvane
