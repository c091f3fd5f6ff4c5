// Setting a file aside under another path of the tree: a second name, a
// rename, or across the volumes below the root a copy.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/file_tree_linux.h"

namespace kelvane {

using linux_fs::Fd;
using linux_fs::last_error;

namespace {

// linkat's answers where the file system keeps no second names (FAT and
// exFAT drivers give EPERM, some FUSE ones EOPNOTSUPP or ENOSYS).
bool links_unsupported(int error) { return error == EPERM || error == EOPNOTSUPP || error == ENOSYS; }

}  // namespace

Result<SetAside> FileTree::set_aside(PathView relative, PathView aside, bool keep) {
  State& s = *state_;
  PathView from_folder, from_leaf, to_folder, to_leaf;
  split_leaf(relative, from_folder, from_leaf);
  split_leaf(aside, to_folder, to_leaf);
  if (from_leaf.empty() || to_leaf.empty()) return failure(linux_fs::os_error(EISDIR));
  const std::string from_name(from_leaf), to_name(to_leaf);
  // Both folders at once: the chain holds one path, so the first is kept
  // by a descriptor of its own while the chain reaches the second.
  Result<int> from_chain = s.folder(from_folder);
  if (!from_chain) return failure(from_chain.error());
  Result<int> from_copy = linux_fs::duplicate(from_chain.value());
  if (!from_copy) return failure(from_copy.error());
  const Fd from(from_copy.value());
  Result<int> to = s.folder(to_folder);
  if (!to) return failure(to.error());

  struct stat st;
  if (::fstatat(from.get(), from_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return failure(last_error());
  if (S_ISDIR(st.st_mode)) return failure(linux_fs::os_error(EISDIR));
  s.listing_changed(from_folder, true);
  s.listing_changed(to_folder, true);

  bool across_volumes = false;
  if (keep && !s.no_hard_links && S_ISREG(st.st_mode)) {
    if (::linkat(from.get(), from_name.c_str(), to.value(), to_name.c_str(), 0) == 0) return SetAside::linked;
    if (errno == EXDEV) {
      across_volumes = true;
    } else if (links_unsupported(errno)) {
      s.no_hard_links = true;
    } else {
      return failure(last_error());
    }
  }
  if (!across_volumes) {
    bool renamed = false;
    if (!s.no_exclusive_rename) {
      if (::renameat2(from.get(), from_name.c_str(), to.value(), to_name.c_str(), RENAME_NOREPLACE) == 0) {
        renamed = true;
      } else if (errno == EINVAL || errno == ENOSYS) {
        s.no_exclusive_rename = true;
      } else if (errno != EXDEV) {
        return failure(last_error());
      }
    }
    if (!renamed && s.no_exclusive_rename) {
      // No exclusive rename: look, then rename. The aside path is the run's
      // own, which nothing else writes to.
      struct stat there;
      if (::fstatat(to.value(), to_name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0)
        return failure(linux_fs::os_error(EEXIST));
      if (::renameat(from.get(), from_name.c_str(), to.value(), to_name.c_str()) == 0)
        renamed = true;
      else if (errno != EXDEV)
        return failure(last_error());
    }
    if (renamed) {
      // fusefat gives a file the time of its rename; where the file system
      // is not one known to keep times, they are set again.
      if (!s.keeps_times_exactly(aside)) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        (void)::utimensat(to.value(), to_name.c_str(), times, AT_SYMLINK_NOFOLLOW);
      }
      // The folders the move emptied go, as after a removal.
      if (s.folder(from_folder)) s.prune_chain();
      return SetAside::moved;
    }
  }
  // The file lies on another volume than the aside folder: a copy, which
  // replaces nothing, and for a move the removal of the file.
  if (!S_ISREG(st.st_mode)) return failure(linux_fs::os_error(EXDEV));
  if (Result<void> copied = copy_between(s, relative, s, aside, CopyMode::create_new); !copied)
    return failure(copied.error());
  if (keep) return SetAside::copied;
  Result<int> again = s.folder(from_folder);
  if (again && ::unlinkat(again.value(), from_name.c_str(), 0) == 0) {
    s.prune_chain();
    return SetAside::moved;
  }
  const FsError why = again ? last_error() : again.error();
  if (Result<int> copy_folder = s.folder(to_folder); copy_folder) {
    (void)::unlinkat(copy_folder.value(), to_name.c_str(), 0);
    s.prune_chain();
  }
  return failure(why);
}

}  // namespace kelvane
