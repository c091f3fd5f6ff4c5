#include "sync/disk_file_ops.h"

#include <vector>

#include "platform/native_fs.h"
#include "sync/tree_scan.h"

namespace kelvane {

namespace {

class ListingSink final : public WalkSink {
 public:
  ListingSink(const Path& root, const PathFilter& filter, FileList& files)
      : root_(root), filter_(filter), files_(files) {}

  void file(PathView relative_path) override {
    if (filter_.accepts(relative_path)) files_.push_back(relative_path);
  }

  void unreadable_folder(PathView relative_folder, const FsError& error) override {
    if (files_.gap()) return;
    files_.note_gap(relative_folder.empty() ? root_ : join_path(root_, relative_folder), error);
  }

 private:
  const Path& root_;
  const PathFilter& filter_;
  FileList& files_;
};

// The position after the next component of path at or after pos, with the
// component in piece; false when none is left. Repeated separators make no
// empty components.
bool next_component(PathView path, std::size_t& pos, PathView& piece) {
  while (pos < path.size() && is_path_separator(path[pos])) ++pos;
  if (pos == path.size()) return false;
  std::size_t start = pos;
  while (pos < path.size() && !is_path_separator(path[pos])) ++pos;
  piece = path.substr(start, pos - start);
  return true;
}

// True when folder lies below root: root's components begin folder's, and
// folder has more of them.
bool is_below(PathView folder, PathView root) {
  std::size_t i = 0, j = 0;
  PathView a, b;
  for (;;) {
    bool more_root = next_component(root, j, b);
    bool more_folder = next_component(folder, i, a);
    if (!more_root) return more_folder;
    if (!more_folder || compare_paths(a, b) != 0) return false;
  }
}

// The system takes paths as NUL-terminated strings, so a path holding a NUL
// (which a configuration line may well hold) would be cut short there and
// name another file. Such a path is refused before it reaches the system.
bool holds_nul(PathView path) { return path.find(PathChar(0)) != PathView::npos; }

FsError nul_error() { return FsError::simple(ErrorKind::InvalidInput, "file name contained an unexpected NUL byte"); }

template <typename T>
Result<T> refused(FsError error) {
  return Result<T>::failure(std::move(error));
}

// How many leading components a and b share.
std::size_t shared_components(PathView a, PathView b) {
  std::size_t i = 0, j = 0, count = 0;
  PathView x, y;
  while (next_component(a, i, x) && next_component(b, j, y) && x == y) ++count;
  return count;
}

// True when a folder of the chain from root down to folder (root itself
// excluded) is a symbolic link. The first known_good components of folder
// were found to be no link a moment ago and are not looked at again.
bool link_below(PathView root, PathView folder, std::size_t known_good) {
  if (!is_below(folder, root)) return false;
  std::size_t skip = 0, pos = 0;
  PathView piece;
  while (next_component(root, pos, piece)) ++skip;
  if (known_good > skip) skip = known_good;
  pos = 0;
  for (std::size_t i = 0; next_component(folder, pos, piece); ++i) {
    if (i < skip) continue;
    if (is_symbolic_link(Path(folder.substr(0, pos)))) return true;
  }
  return false;
}

}  // namespace

FileList DiskFileOps::list_files(const Path& root, const PathFilter& filter) {
  times_.forget();
  checked_root_.clear();
  checked_folder_.clear();
  FileList files;
  if (holds_nul(root)) {
    files.note_gap(root, nul_error());
    return files;
  }
  ListingSink sink(root, filter, files);
  walk_files(root, sink);
  return files;
}

Result<FileTime> DiskFileOps::modified_time(const Path& path) {
  if (holds_nul(path)) return refused<FileTime>(nul_error());
  return times_.read(path);
}

Result<void> DiskFileOps::create_dirs(const Path& target_root, const Path& folder) {
  times_.forget();
  if (holds_nul(target_root) || holds_nul(folder)) return refused<void>(nul_error());
  // The scan never enters a link below the root: files copied through one
  // would land wherever it points, outside the target, and never be seen
  // in the target again.
  std::size_t known_good = target_root == checked_root_ ? shared_components(folder, checked_folder_) : 0;
  checked_root_.clear();
  checked_folder_.clear();
  if (link_below(target_root, folder, known_good))
    return refused<void>(
        FsError::simple(ErrorKind::NotADirectory, "a symbolic link stands for a folder of the target"));
  Result<void> made = make_dirs(folder);
  if (made) {
    checked_root_ = target_root;
    checked_folder_ = folder;
  }
  return made;
}

Result<void> DiskFileOps::make_dirs(const Path& folder) {
  // The engine asks before every copy, and nearly always the folder is
  // there: one look settles that. What the look does not settle (missing,
  // not a folder, unreadable) goes the long way below, which answers as if
  // the look had not been taken.
  if (folder.empty() || is_folder(folder)) return {};
  // Climb to the deepest ancestor that exists, then create downwards.
  std::vector<PathView> missing;
  PathView current = folder;
  while (!current.empty()) {
    Result<void> made = make_folder(Path(current));
    if (made) break;
    if (made.error().kind == ErrorKind::NotFound) {
      PathView parent = parent_path(current);
      if (!parent.empty() && parent.size() < current.size()) {
        missing.push_back(current);
        current = parent;
        continue;
      }
    }
    if (is_folder(Path(current))) break;
    return made;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    Path path(*it);
    Result<void> made = make_folder(path);
    if (!made && !is_folder(path)) return made;
  }
  return {};
}

Result<void> DiskFileOps::copy_file(const Path& from, const Path& to) {
  times_.forget();
  if (holds_nul(from) || holds_nul(to)) return refused<void>(nul_error());
  return copy_file_over(from, to);
}

Result<void> DiskFileOps::remove_file(const Path& target_root, const Path& file) {
  times_.forget();
  // Pruning may remove folders that were checked.
  checked_root_.clear();
  checked_folder_.clear();
  if (holds_nul(target_root) || holds_nul(file)) return refused<void>(nul_error());
  Result<void> outcome = delete_file(file);
  // Prune the folders the removal emptied, never the target root itself or
  // anything outside it.
  PathView folder = parent_path(file);
  if (is_below(folder, target_root)) {
    while (!folder.empty() && compare_paths(folder, target_root) != 0) {
      PathView next = parent_path(folder);
      if (!delete_empty_folder(Path(folder))) break;
      if (next.size() >= folder.size()) break;
      folder = next;
    }
  }
  return outcome;
}

}  // namespace kelvane
