// Rehearsal: reads pass through to the disk (or another FileOps), changes
// do nothing and succeed.
#pragma once

#include <memory>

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
  Result<void> rename_entry(const Path&, PathView, PathView) override { return {}; }
  void remove_leftovers(const Path&) override {}

 private:
  explicit DryRunFileOps(std::unique_ptr<FileOps> owned) : PassThroughFileOps(*owned), owned_(std::move(owned)) {}

  std::unique_ptr<FileOps> owned_;
};

}  // namespace kelvane
