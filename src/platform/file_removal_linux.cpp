#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/file_tree_linux.h"

namespace kelvane {

using linux_fs::Fd;
using linux_fs::last_error;
using linux_fs::open_at;

Result<void> FileTree::remove_file(PathView relative) {
  State& s = *state_;
  PathView folder_part, name;
  split_leaf(relative, folder_part, name);
  Result<int> folder = s.folder(folder_part);
  if (!folder) return failure(folder.error());
  s.listing_changed(folder_part, true);
  // unlink needs write permission on the folder only, so a read-only file
  // goes like any other; a folder is refused (EISDIR), a link goes itself.
  Result<void> outcome;
  if (::unlinkat(folder.value(), std::string(name).c_str(), 0) != 0) outcome = failure(last_error());
  s.prune_chain();
  return outcome;
}

void FileTree::State::prune_chain() {
  // Never the root itself.
  for (std::size_t depth = chain_depth(); depth > 0; --depth) {
    Result<int> parent = chain_folder(depth - 1);
    if (!parent) break;
    if (::unlinkat(parent.value(), chain_name(depth).c_str(), AT_REMOVEDIR) != 0) break;
    drop_chain(depth - 1);
  }
}

void FileTree::remove_leftovers() {
  State& s = *state_;
  for (const std::string& relative : s.leftovers) {
    PathView folder_part, name;
    split_leaf(relative, folder_part, name);
    Result<int> folder = s.folder(folder_part);
    if (!folder) continue;
    s.listing_changed(folder_part);
    const std::string leaf(name);
    Fd file(open_at(folder.value(), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (!file.valid() || ::fstat(file.get(), &st) != 0) continue;
    // Ours beyond doubt: a file of this user in the temporaries' form that
    // no copy holds any longer (every copy locks its temporary until it is
    // done with it).
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
    (void)::unlinkat(folder.value(), leaf.c_str(), 0);
  }
  s.leftovers.clear();
}

}  // namespace kelvane
