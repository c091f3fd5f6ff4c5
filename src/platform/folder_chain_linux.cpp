/*
 * Reaches folders below a root through a chain of open descriptors, one level per path component,
 * so that a step down opens a single name relative to its parent. State::folder keeps the part of
 * the chain that a new path shares with the last one and opens the rest through descend and
 * open_level. Levels may be closed early to hold the descriptor count near a budget, and
 * FolderChain::at reopens them on demand. A process-wide list of chains, guarded by one mutex,
 * lets a thread give up a descriptor of its own.
 */
#include "platform/folder_chain_linux.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>
#include <string>
#include <thread>

#include "platform/file_tree_linux.h"

namespace kelvane::linux_fs {

namespace {

// How much of a long root path one open takes at a time.
constexpr std::size_t piece_limit = PATH_MAX / 2;

// The chains that live now, with the thread that uses each. A job on a
// remote volume runs copies on threads of their own, each with its own
// trees: a thread short of descriptors takes one back only from its own
// chains, never from under another thread's open.
std::mutex live_chains_lock;
// The pointers do not own their chains, and callers hold live_chains_lock for as long as they use
// the reference.
std::vector<std::pair<FolderChain*, std::thread::id>>& live_chains() {
  static std::vector<std::pair<FolderChain*, std::thread::id>> all;
  return all;
}

}  // namespace

// The empty thread id matches no running thread, so release_spare_descriptor passes over the chain
// until its first push notes a user.
FolderChain::FolderChain() {
  std::lock_guard<std::mutex> held(live_chains_lock);
  live_chains().emplace_back(this, std::thread::id());
}

FolderChain::~FolderChain() {
  std::lock_guard<std::mutex> held(live_chains_lock);
  std::erase_if(live_chains(), [this](const auto& entry) { return entry.first == this; });
}

// The early return keeps repeated pushes from one thread off the lock; a chain handed to another
// thread is re-registered at its next push.
void FolderChain::note_user() {
  const std::thread::id self = std::this_thread::get_id();
  if (user_noted_ == self) return;
  user_noted_ = self;
  std::lock_guard<std::mutex> held(live_chains_lock);
  for (auto& entry : live_chains())
    if (entry.first == this) entry.second = self;
}

// Closes at most one descriptor, from this thread's chain with the most to spare, and returns
// false when none has any.
bool release_spare_descriptor() {
  const std::thread::id self = std::this_thread::get_id();
  std::lock_guard<std::mutex> held(live_chains_lock);
  FolderChain* richest = nullptr;
  std::size_t most = 0;
  for (const auto& [chain, user] : live_chains()) {
    if (user != self) continue;
    const std::size_t spare = chain->spare_count();
    if (spare > most) {
      most = spare;
      richest = chain;
    }
  }
  return richest && richest->close_spare(richest->depth());
}

void FolderChain::push(std::string name, Fd fd) {
  note_user();
  // Room is made before the new level counts: with a budget of 3 and a/b/c all open, pushing d
  // closes a and open_ ends at 3 again. The current end, the new level's parent, is kept.
  if (open_ >= budget) close_spare(levels_.size());
  levels_.push_back(Level{std::move(name), std::move(fd), {}});
  ++open_;
}

// Depth 0 is the base itself. With level 1 open and 2 to 4 closed, asking for 4 walks from back to
// 1, then opens 2, 3 and 4, each from the one before. The descriptor returned still belongs to the
// chain.
Result<int> FolderChain::at(std::size_t depth, int base, const Opener& open) {
  if (depth == 0) return base;
  Level& level = levels_[depth - 1];
  if (level.fd.valid()) return level.fd.get();
  // Closed early: open it again from its nearest open ancestor, each folder
  // on the way checked to be the one that was there.
  std::size_t from = depth - 1;
  while (from > 0 && !levels_[from - 1].fd.valid()) --from;
  for (std::size_t d = from + 1; d <= depth; ++d) {
    const int parent = d == 1 ? base : levels_[d - 2].fd.get();
    // The parent must outlive the open made from it, so close_spare skips the pinned level
    // meanwhile; 0 pins nothing.
    pinned_ = d - 1;
    Result<Fd> opened = open(parent, levels_[d - 1].name);
    pinned_ = 0;
    if (!opened) return failure(opened.error());
    Fd fd = std::move(opened).value();
    if (levels_[d - 1].known) {
      struct stat st;
      if (::fstat(fd.get(), &st) != 0) return failure(last_error());
      if (id_of(st) != levels_[d - 1].id) return failure(os_error(ENOENT));  // another folder stands where this one was
    }
    levels_[d - 1].fd = std::move(fd);
    ++open_;
  }
  // Reopening may have gone over the budget, so outer levels are closed again, but not the one
  // about to be returned. It stops when nothing more can be closed.
  while (open_ > budget && close_spare(depth)) {
  }
  return level.fd.get();
}

void FolderChain::drop(std::size_t depth) {
  while (levels_.size() > depth) {
    // A level closed early has already been taken off the count.
    if (levels_.back().fd.valid()) --open_;
    levels_.pop_back();
  }
}

void FolderChain::close(std::size_t depth) {
  Level& level = levels_[depth - 1];
  if (!level.fd.valid()) return;
  // Unlike close_spare, this forgets which folder was open, so a later at accepts whatever folder
  // then bears the name.
  level.known = false;
  level.fd.reset();
  --open_;
}

// Goes from the outermost level inwards and never reaches the last one. The identity has to be
// read while the descriptor is open; a level whose fstat fails stays open, since at could not
// check it later.
bool FolderChain::close_spare(std::size_t keep) {
  for (std::size_t d = 1; d < levels_.size(); ++d) {
    Level& level = levels_[d - 1];
    if (d == keep || d == pinned_ || !level.fd.valid()) continue;
    struct stat st;
    if (::fstat(level.fd.get(), &st) != 0) continue;
    level.id = id_of(st);
    level.known = true;
    level.fd.reset();
    --open_;
    return true;
  }
  return false;
}

// Leaves out the end and the pinned level, which close_spare would not close either.
std::size_t FolderChain::spare_count() const {
  std::size_t spare = open_;
  if (!levels_.empty() && levels_.back().fd.valid()) --spare;
  if (pinned_ != 0 && levels_[pinned_ - 1].fd.valid() && spare > 0) --spare;
  return spare;
}

// Returns a descriptor the caller owns, or -1 with errno set. A path too long for one system call
// is opened in pieces cut at slashes: if the last slash within the limit is at 2040, the first
// piece is bytes 0 to 2039 and the next starts at 2041. A single name longer than the limit gives
// ENAMETOOLONG.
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
    // Replaced only now, because the open above still needed the previous folder.
    current = Fd(fd);
    at = fd;
    pos = end;
    while (pos < folder.size() && folder[pos] == '/') ++pos;
  }
  if (!current.valid()) {
    errno = ENOENT;
    return -1;
  }
  // The pieces were opened with O_PATH, which cannot list a folder, so other flags need a fresh
  // open of the same folder through ".".
  if ((flags & O_PATH) != 0) return current.release();
  return open_at(current.get(), ".", flags);
}

}  // namespace kelvane::linux_fs

namespace kelvane {

using linux_fs::Fd;
using linux_fs::last_error;
using linux_fs::open_at;
using linux_fs::open_folder_by_path;
using linux_fs::os_error;

Result<int> FileTree::State::root_dir() {
  if (root_fd.valid()) return root_fd.get();
  // A C string ends at the first NUL, so such a root would open a different, shorter path.
  if (root.find('\0') != Path::npos) return failure(nul_byte_error());
  int fd = open_folder_by_path(root, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failure(last_error());
  root_fd = Fd(fd);
  struct stat st;
  if (::fstat(fd, &st) == 0) root_id = linux_fs::id_of(st);
  return fd;
}

// The view gets its own chain and root descriptor, so another thread can use it without disturbing
// this one. If the root cannot be opened now, the view tries by path when first asked.
std::unique_ptr<FileTree> FileTree::second_view() {
  auto view = std::make_unique<State>(state_->root);
  if (Result<int> root = state_->root_dir(); root) {
    // The same open folder, whatever its path names by now.
    if (Result<int> copy = linux_fs::duplicate(root.value()); copy) {
      view->root_fd = Fd(copy.value());
      view->root_id = state_->root_id;
    }
  }
  view->kept_out = state_->kept_out;
  view->kept_out_paths = state_->kept_out_paths;
  view->is_view = true;
  // Both trees hold the same flag, so a view sees it set even after it was made.
  view->changes_wanted = state_->changes_wanted;
  return std::unique_ptr<FileTree>(new FileTree(std::move(view)));
}

Result<Fd> FileTree::State::open_level(int parent, const std::string& name) {
  Fd owned(open_at(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (owned.valid()) {
    if (kept_out) {
      struct stat st;
      // Compared by identity, so the folder is refused under whatever name it is reached.
      if (::fstat(owned.get(), &st) != 0) return failure(last_error());
      if (linux_fs::id_of(st) == *kept_out) return failure(kept_out_error());
    }
    return owned;
  }
  // Saved before fstatat can overwrite errno. The two codes may mean a link or a plain file, and
  // only the lstat-like query tells them apart.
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
  // Cleared first, so that a failure part way leaves no stale shortcut.
  reached_valid = false;
  if (!kept_out_paths.empty() && is_kept_out_path(relative_folder)) return failure(kept_out_error());
  std::vector<PathView>& components = components_scratch;
  if (!split_components(relative_folder, components)) return failure(parent_component_error());
  Result<int> at = root_dir();
  if (!at) return at;
  auto name_at = [this](std::size_t depth) -> const Path& { return chain.name(depth); };
  // With a/b/c in the chain and a/b/d asked for, two levels are shared: c is dropped and only d is
  // opened.
  const std::size_t shared = shared_chain_depth(chain.depth(), components, name_at);
  drop_chain(shared);
  for (std::size_t depth = shared; depth < components.size(); ++depth) {
    Result<int> opened = descend(std::string(components[depth]));
    if (!opened) return opened;
  }
  // The end may be a shared level that was closed early, so it is asked for through the chain.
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
  // Read before the move below empties opened.
  const int fd = opened.value().get();
  chain.push(std::move(name), std::move(opened).value());
  return fd;
}

// Reopened levels go through open_level too, so the link and kept-out checks are repeated.
Result<int> FileTree::State::chain_folder(std::size_t depth) {
  Result<int> root_folder = root_dir();
  if (!root_folder || depth == 0) return root_folder;
  return chain.at(depth, root_folder.value(),
                  [this](int parent, const std::string& name) { return open_level(parent, name); });
}

void FileTree::State::drop_chain(std::size_t depth) {
  // The remembered path named the chain's old end.
  if (chain.depth() > depth) reached_valid = false;
  chain.drop(depth);
}

// The name points into leaf_scratch and holds only until the next call; the descriptor stays the
// chain's. A path without a last component fails with the caller's no_name.
Result<FileTree::State::EntryAt> FileTree::State::entry(PathView relative, const FsError& no_name) {
  PathView folder_part, leaf;
  split_leaf(relative, folder_part, leaf);
  if (leaf.empty()) return failure(no_name);
  Result<int> found = folder(folder_part);
  if (!found) return failure(found.error());
  leaf_scratch.assign(leaf);
  return EntryAt{found.value(), leaf_scratch.c_str()};
}

}  // namespace kelvane
