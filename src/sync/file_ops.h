// The engine's only access to the file system. Nothing here throws; every
// failure comes back as an FsError, and no operation writes a message.
#pragma once

#include <cstdint>

#include "filter/path_filter.h"
#include "platform/fs_error.h"
#include "platform/native_path.h"
#include "sync/file_list.h"

namespace kelvane {

// A file's last-modification time in the platform's finest unit: nanoseconds
// since 1970 on POSIX, 100-nanosecond ticks since 1601 on Windows. Compared
// exactly.
using FileTime = std::int64_t;

class FileOps {
 public:
  virtual ~FileOps() = default;
  // The accepted regular files below root, in walk order. Never fails: what
  // cannot be read is left out, and the first unreadable folder is noted in
  // the list's gap.
  virtual FileList list_files(const Path& root, const PathFilter& filter) = 0;
  // Follows symbolic links.
  virtual Result<FileTime> modified_time(const Path& path) = 0;
  // Creates the folder and its missing ancestors; an existing folder is no
  // error. Below target_root no symbolic link is followed, as in the scan: a
  // link standing for one of the folders fails the call, so that nothing is
  // created or copied outside the target through it.
  virtual Result<void> create_dirs(const Path& target_root, const Path& folder) = 0;
  // Copies the file over the target path, creating or replacing it. Fails
  // when the target is read-only or a folder; a failed copy leaves an
  // existing target as it was.
  virtual Result<void> copy_file(const Path& from, const Path& to) = 0;
  // Removes the file (also a read-only one), then every folder the removal
  // emptied, up to but not including target_root. Returns the outcome of
  // the file's removal.
  virtual Result<void> remove_file(const Path& target_root, const Path& file) = 0;
};

}  // namespace kelvane
