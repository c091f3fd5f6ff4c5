/*
 * Stubs that leave the disk alone: a listing comes back empty, with no error to tell it from that
 * of an empty folder, while the other operations defined here fail with ENOSYS.
 */
#include <cerrno>

#include "sync/disk_file_ops.h"

namespace kelvane {

// Placeholder until the disk operations land.
FileList DiskFileOps::list_files(const Path&, const PathFilter&) { return {}; }
Result<FileTime> DiskFileOps::modified_time(const Path&) { return Result<FileTime>::failure(FsError::from_os(ENOSYS)); }
Result<void> DiskFileOps::create_dirs(const Path&) { return Result<void>::failure(FsError::from_os(ENOSYS)); }
Result<void> DiskFileOps::copy_file(const Path&, const Path&) { return Result<void>::failure(FsError::from_os(ENOSYS)); }
Result<void> DiskFileOps::remove_file(const Path&, const Path&) { return Result<void>::failure(FsError::from_os(ENOSYS)); }

}  // namespace kelvane
