#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>

#include "platform/file_tree_linux.h"

namespace kelvane {

using linux_fs::Fd;
using linux_fs::last_error;
using linux_fs::open_at;
using linux_fs::os_error;

namespace {

// How much of a long root path one open takes at a time.
constexpr std::size_t piece_limit = PATH_MAX / 2;

// Opens the folder at a path of any length, following links as the kernel
// would when resolving the path whole: a root deeper than the kernel's path
// limit is opened piece by piece.
int open_folder_by_path(std::string_view folder, int flags) {
  if (folder.size() < PATH_MAX) return open_at(AT_FDCWD, std::string(folder).c_str(), flags);
  Fd current;
  int at = AT_FDCWD;
  std::size_t pos = 0;
  while (pos < folder.size()) {
    std::size_t end = folder.size();
    if (end - pos > piece_limit) {
      std::size_t cut = folder.rfind('/', pos + piece_limit);
      if (cut == std::string_view::npos || cut < pos) {
        errno = ENAMETOOLONG;
        return -1;
      }
      // A piece that is only the leading "/" of an absolute path keeps it.
      end = cut == pos ? pos + 1 : cut;
    }
    int fd = open_at(at, std::string(folder.substr(pos, end - pos)).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    current = Fd(fd);
    at = fd;
    pos = end;
    while (pos < folder.size() && folder[pos] == '/') ++pos;
  }
  if (!current.valid()) {
    errno = ENOENT;
    return -1;
  }
  if ((flags & O_PATH) != 0) return current.release();
  return open_at(current.get(), ".", flags);
}

// Creates a folder and its missing ancestors by path, links followed, as
// for a job's target that does not exist yet. mode is the folder's own;
// ancestors get the usual 0777 (narrowed by the umask).
Result<void> make_folder_chain(const std::string& path, mode_t mode) {
  std::vector<std::string> missing;
  std::string current = path;
  while (!current.empty()) {
    while (current.size() > 1 && current.back() == '/') current.pop_back();
    if (::mkdir(current.c_str(), missing.empty() ? mode : 0777) == 0 || errno == EEXIST) break;
    if (errno != ENOENT) return failure(last_error());
    missing.push_back(current);
    std::size_t slash = current.rfind('/');
    if (slash == std::string::npos) break;
    current.resize(slash == 0 ? 1 : slash);
  }
  for (std::size_t i = missing.size(); i-- > 0;) {
    if (::mkdir(missing[i].c_str(), i == 0 ? mode : 0777) != 0 && errno != EEXIST) return failure(last_error());
  }
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------

Result<int> FileTree::State::root_dir() {
  if (root_fd.valid()) return root_fd.get();
  if (root.find('\0') != Path::npos)
    return failure(FsError::simple(ErrorKind::InvalidInput, "file name contained an unexpected NUL byte"));
  int fd = open_folder_by_path(root, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failure(last_error());
  root_fd = Fd(fd);
  struct stat st;
  if (::fstat(fd, &st) == 0) root_id = linux_fs::id_of(st);
  return fd;
}

Result<Fd> FileTree::State::open_level(int parent, const std::string& name) {
  Fd owned(open_at(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (owned.valid()) {
    if (kept_out) {
      struct stat st;
      if (::fstat(owned.get(), &st) != 0) return failure(last_error());
      if (linux_fs::id_of(st) == *kept_out) return failure(kept_out_error());
    }
    return owned;
  }
  int code = errno;
  if (code == ENOTDIR || code == ELOOP) {
    struct stat st;
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      return failure(link_on_the_way());
  }
  return failure(os_error(code));
}

Result<int> FileTree::State::folder(PathView relative_folder) {
  // Runs of files in one folder ask for it again and again: the chain's
  // end is still that folder.
  if (reached_valid && relative_folder == reached && root_fd.valid()) return chain_folder(chain.depth());
  reached_valid = false;
  std::vector<PathView>& components = components_scratch;
  if (!split_components(relative_folder, components)) return failure(parent_component_error());
  Result<int> at = root_dir();
  if (!at) return at;
  auto name_at = [this](std::size_t depth) -> const Path& { return chain.name(depth); };
  const std::size_t shared = shared_chain_depth(chain.depth(), components, name_at);
  drop_chain(shared);
  for (std::size_t depth = shared; depth < components.size(); ++depth) {
    Result<int> opened = descend(std::string(components[depth]));
    if (!opened) return opened;
  }
  Result<int> end = chain_folder(chain.depth());
  if (end) {
    reached.assign(relative_folder);
    reached_valid = true;
  }
  return end;
}

Result<int> FileTree::State::descend(std::string name) {
  Result<int> parent = chain_folder(chain.depth());
  if (!parent) return parent;
  Result<Fd> opened = open_level(parent.value(), name);
  if (!opened) return failure(opened.error());
  const int fd = opened.value().get();
  chain.push(std::move(name), std::move(opened).value());
  return fd;
}

Result<int> FileTree::State::chain_folder(std::size_t depth) {
  Result<int> root_folder = root_dir();
  if (!root_folder || depth == 0) return root_folder;
  return chain.at(depth, root_folder.value(),
                  [this](int parent, const std::string& name) { return open_level(parent, name); });
}

void FileTree::State::drop_chain(std::size_t depth) {
  if (chain.depth() > depth) reached_valid = false;
  chain.drop(depth);
}

// ---------------------------------------------------------------------------

Result<int> FileTree::State::entry(PathView relative, const char*& name) {
  PathView folder_part, leaf;
  split_leaf(relative, folder_part, leaf);
  Result<int> found = folder(folder_part);
  leaf_scratch.assign(leaf);
  name = leaf_scratch.c_str();
  return found;
}

Result<FileStamp> FileTree::stamp(PathView relative) {
  struct stat st;
  if (relative.empty()) {
    Result<int> root = state_->root_dir();
    // A root that is no folder has a stamp all the same.
    if (!root) return stamp_of(state_->root);
    if (::fstat(root.value(), &st) != 0) return failure(last_error());
    return linux_fs::stamp_of_stat(st);
  }
  const char* name = nullptr;
  Result<int> folder = state_->entry(relative, name);
  if (!folder) return failure(folder.error());
  if (::fstatat(folder.value(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return failure(last_error());
  return linux_fs::stamp_of_stat(st);
}

Result<FileTime> FileTree::modified_time(PathView relative) {
  const char* name = nullptr;
  Result<int> folder = state_->entry(relative, name);
  if (!folder) return failure(folder.error());
  struct stat st;
  if (::fstatat(folder.value(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return failure(last_error());
  // The walk lists regular files only; anything else here was put in the
  // place of one since.
  if (!S_ISREG(st.st_mode)) return failure(not_regular_error());
  if (state_->keep_reads) {
    State::LastRead& last = state_->last_read;
    last.relative.assign(relative);
    last.modified = linux_fs::time_of(st.st_mtim);
    last.accessed = linux_fs::time_of(st.st_atim);
    last.changed = linux_fs::time_of(st.st_ctim);
    last.size = static_cast<std::uint64_t>(st.st_size);
    last.valid = true;
    last.sampled = false;
  }
  return linux_fs::time_of(st.st_mtim);
}

Result<std::uint64_t> FileTree::file_size(PathView relative) {
  State::LastRead& last = state_->last_read;
  if (last.valid && PathView(last.relative) == relative) return last.size;
  // Asked once, asked again for the files to come: their reads keep it.
  state_->keep_reads = true;
  if (Result<FileTime> read = modified_time(relative); !read) return failure(read.error());
  return last.size;
}

bool FileTree::contains(const Path& path) {
  Result<int> root = state_->root_dir();
  if (!root) return false;
  struct stat st;
  Fd current(open_folder_by_path(path, O_PATH | O_CLOEXEC));
  if (!current.valid() || ::fstat(current.get(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    // A file: start from the folder its path names.
    std::size_t slash = path.rfind('/');
    std::string folder = slash == Path::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    current = Fd(open_folder_by_path(folder, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!current.valid() || ::fstat(current.get(), &st) != 0) return false;
  }
  const FileId root_id = state_->root_id;
  // Up through ".." to the top, where a folder is its own parent.
  for (int level = 0; level < 4096; ++level) {
    if (linux_fs::id_of(st) == root_id) return true;
    Fd parent(open_at(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat up;
    if (!parent.valid() || ::fstat(parent.get(), &up) != 0) return false;
    if (up.st_dev == st.st_dev && up.st_ino == st.st_ino) return false;
    current = std::move(parent);
    st = up;
  }
  return false;
}

Result<void> FileTree::make_folders(PathView relative, FileTree& modes_from) {
  State& s = *state_;
  // Never wider than the source's folder; the owner keeps the right to fill
  // it, or the copies that follow could not go in. Run as root, a new
  // folder also gets the source folder's owner and group, as its files do.
  struct Look {
    mode_t mode = 0700;
    std::optional<std::pair<uid_t, gid_t>> owner;
  };
  auto look_for = [&](PathView source_folder) -> Look {
    if (&modes_from == this) return {};
    Result<int> fd = modes_from.state_->folder(source_folder);
    struct stat st;
    if (!fd || ::fstat(fd.value(), &st) != 0) return {};
    Look look{(st.st_mode & 0777) | 0700, std::nullopt};
    if (linux_fs::keeps_owners()) look.owner = {st.st_uid, st.st_gid};
    return look;
  };
  auto mode_for = [&](PathView source_folder) { return look_for(source_folder).mode; };
  Result<int> root = s.root_dir();
  if (!root) {
    if (!is_not_found(root.error())) return failure(root.error());
    if (Result<void> made = make_folder_chain(s.root, mode_for(PathView())); !made) return made;
    root = s.root_dir();
    if (!root) return failure(root.error());
  }
  Result<int> reached = s.folder(relative);
  if (reached) return {};
  const FsError& why = reached.error();
  if (!is_not_found(why)) return failure(why);
  // The chain now ends at the deepest folder that exists; the rest is made,
  // each with the mode of its source folder, read before anything is made.
  std::vector<PathView> components;
  (void)split_components(relative, components);
  const std::size_t existing = s.chain_depth();
  auto prefix = [&](std::size_t count) {
    const std::string_view& last = components[count - 1];
    return relative.substr(0, static_cast<std::size_t>(last.data() + last.size() - relative.data()));
  };
  std::vector<Look> looks;
  for (std::size_t depth = existing; depth < components.size(); ++depth) looks.push_back(look_for(prefix(depth + 1)));
  for (std::size_t depth = existing; depth < components.size(); ++depth) {
    Result<int> parent = s.chain_folder(depth);
    if (!parent) return failure(parent.error());
    const std::string name(components[depth]);
    const Look& look = looks[depth - existing];
    if (::mkdirat(parent.value(), name.c_str(), look.mode) != 0) {
      if (errno != EEXIST) return failure(last_error());
    } else if (look.owner) {
      // Where the target keeps no owners (FAT, exFAT) the folder stays as
      // made; the files go in either way.
      (void)::fchownat(parent.value(), name.c_str(), look.owner->first, look.owner->second, AT_SYMLINK_NOFOLLOW);
    }
    Result<int> opened = s.descend(name);
    if (!opened) return failure(opened.error());
  }
  return {};
}

Result<void> FileTree::remove_file(PathView relative) {
  State& s = *state_;
  PathView folder_part, name;
  split_leaf(relative, folder_part, name);
  Result<int> folder = s.folder(folder_part);
  if (!folder) return failure(folder.error());
  // unlink needs write permission on the folder only, so a read-only file
  // goes like any other; a folder is refused (EISDIR), a link goes itself.
  Result<void> outcome;
  if (::unlinkat(folder.value(), std::string(name).c_str(), 0) != 0) outcome = failure(last_error());
  // Prune the folders the removal emptied, never the root itself.
  for (std::size_t depth = s.chain_depth(); depth > 0; --depth) {
    Result<int> parent = s.chain_folder(depth - 1);
    if (!parent) break;
    if (::unlinkat(parent.value(), s.chain_name(depth).c_str(), AT_REMOVEDIR) != 0) break;
    s.drop_chain(depth - 1);
  }
  return outcome;
}

Result<void> FileTree::rename_entry(PathView relative, PathView new_name) {
  State& s = *state_;
  PathView folder_part, name;
  split_leaf(relative, folder_part, name);
  Result<int> folder = s.folder(folder_part);
  if (!folder) return failure(folder.error());
  // Not RENAME_NOREPLACE: the new spelling names this very entry already,
  // so the system would refuse it. The folder takes both for one name, so
  // nothing else can be replaced. (exFAT and FAT drivers rename in place.)
  const std::string from(name), to(new_name);
  if (::renameat(folder.value(), from.c_str(), folder.value(), to.c_str()) != 0) return failure(last_error());
  return {};
}

// Linux tells an entry's own spelling only through a listing of its folder.
Result<Path> FileTree::held_name(PathView) { return failure(FsError::bare(ErrorKind::Unsupported)); }

void FileTree::remove_leftovers() {
  State& s = *state_;
  for (const std::string& relative : s.leftovers) {
    PathView folder_part, name;
    split_leaf(relative, folder_part, name);
    Result<int> folder = s.folder(folder_part);
    if (!folder) continue;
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

Result<FileStamp> stamp_of(const Path& path) {
  Fd fd(open_folder_by_path(path, O_PATH | O_CLOEXEC));
  struct stat st;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return failure(last_error());
  return linux_fs::stamp_of_stat(st);
}

}  // namespace kelvane
