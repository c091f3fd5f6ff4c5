// Rehearsal: reads pass through to the disk (or another FileOps), changes
// do nothing and succeed.
#pragma once

#include <memory>

#include "sync/disk_file_ops.h"
#include "sync/file_ops.h"

namespace kelvane {

class DryRunFileOps final : public FileOps {
 public:
  // Reads the disk through a DiskFileOps of its own.
  DryRunFileOps() : owned_(std::make_unique<DiskFileOps>()), inner_(*owned_) {}
  // Reads through inner, which must outlive this object.
  explicit DryRunFileOps(FileOps& inner) : inner_(inner) {}

  FileList list_files(const Path& root, const PathFilter& filter) override { return inner_.list_files(root, filter); }
  Result<FileTime> modified_time(const Path& path) override { return inner_.modified_time(path); }
  Result<void> create_dirs(const Path&, const Path&) override { return {}; }
  Result<void> copy_file(const Path&, const Path&) override { return {}; }
  Result<void> remove_file(const Path&, const Path&) override { return {}; }

 private:
  std::unique_ptr<FileOps> owned_;
  FileOps& inner_;
};

}  // namespace kelvane
