// The file-system primitives under the engine's disk operations, one
// implementation per platform: the tree walk, modification times, folders,
// the safe copy and removals. Paths are used as given (relative ones against
// the current folder). Nothing here throws or writes a message.
#pragma once

#include <cstdint>

#include "platform/fs_error.h"
#include "platform/native_path.h"

namespace kelvane {

// Receives what walk_files finds, as it finds it.
class WalkSink {
 public:
  // A regular file, by its path below the root: the names of the folders
  // between the root and the file, then its name, joined by the preferred
  // separator. The view is valid during the call only.
  virtual void file(PathView relative_path) = 0;
  // A folder whose entries could not all be listed, by its path below the
  // root (empty for the root itself), and why.
  virtual void unreadable_folder(PathView relative_folder, const FsError& error) = 0;

 protected:
  ~WalkSink() = default;
};

// Walks the tree below root in the file system's listing order and reports
// every regular file in it. A root that is a symbolic link to a folder is
// followed; below the root no symbolic link is followed or reported, and
// folders, links, pipes, sockets and devices are never reported as files.
// Neither the depth nor the length of the paths below the root is limited.
// A folder that vanishes or stops being a folder while the walk runs is
// skipped without a report; a folder that exists but cannot be read (the
// root included: missing, not a folder, no access) is reported through
// unreadable_folder, and the walk goes on with the rest.
void walk_files(const Path& root, WalkSink& sink);

// The file's last-modification time, following symbolic links: nanoseconds
// since 1970 on POSIX, 100-nanosecond ticks since 1601 on Windows.
Result<std::int64_t> read_modified_time(const Path& path);

// Reads modification times as read_modified_time does (same results, same
// errors), with fewer lookups for runs of files in the same folders. On
// POSIX the last four folders read from stay open (two a tree when reads
// alternate between a source and a target, enough for a folder's files on
// either side of a subfolder's), and a file in one of them is looked up by
// its name in that folder instead of by its whole path. A folder kept open
// stays the folder it was when first used, even if its path comes to name
// another one, so the owner calls forget() whenever it changes anything on
// the disk, and keeps a reader for one run of reads only. On Windows every
// read goes by the whole path.
class ModifiedTimeReader {
 public:
  ModifiedTimeReader() = default;
  ~ModifiedTimeReader();
  ModifiedTimeReader(const ModifiedTimeReader&) = delete;
  ModifiedTimeReader& operator=(const ModifiedTimeReader&) = delete;

  Result<std::int64_t> read(const Path& path);
  // Closes the folders kept open; later reads open their folders anew.
  void forget();

 private:
  struct Slot {
    Path folder;                // the folder's path as it was given
    std::intptr_t handle = -1;  // -1 when the slot is empty
    std::uint64_t last_use = 0;
  };
  Slot slots_[4];
  std::uint64_t uses_ = 0;
};

// Creates one folder; its parent must exist. An existing entry is an error.
Result<void> make_folder(const Path& folder);

// True when the path names a folder, or a link to one.
bool is_folder(const Path& path);

// True when the path itself is a symbolic link (on Windows: a symbolic link
// or a junction), whatever it points to.
bool is_symbolic_link(const Path& path);

// Copies the file at from over to, creating or replacing it, so that the
// target is never seen half written: the data goes to a temporary beside
// the target (named by temp_copy_name) and replaces the target only once it
// is complete, with the source's modification time and permissions (on
// Windows: its attributes and last-write time). Fails, changing nothing,
// when the target is a folder or is read-only; a copy that fails on the way
// leaves an existing target as it was and removes the temporary.
Result<void> copy_file_over(const Path& from, const Path& to);

// Removes a file, also a read-only one.
Result<void> delete_file(const Path& path);

// Removes a folder if it is empty.
Result<void> delete_empty_folder(const Path& folder);

// The name of the temporary beside a target called target_name (one path
// component): ".{name}.kelvane-tmp", or for a name too long to take the
// additions, ".kelvane-tmp-" and 16 hexadecimal digits derived from it. The
// same target always gets the same temporary, so one left behind by an
// interrupted run is reused by the next copy onto that target.
Path temp_copy_name(PathView target_name);

}  // namespace kelvane
