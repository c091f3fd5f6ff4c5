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

}  // namespace

FileList DiskFileOps::list_files(const Path& root, const PathFilter& filter) {
  FileList files;
  ListingSink sink(root, filter, files);
  walk_files(root, sink);
  return files;
}

Result<FileTime> DiskFileOps::modified_time(const Path& path) { return read_modified_time(path); }

Result<void> DiskFileOps::create_dirs(const Path& folder) {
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

Result<void> DiskFileOps::copy_file(const Path& from, const Path& to) { return copy_file_over(from, to); }

Result<void> DiskFileOps::remove_file(const Path& target_root, const Path& file) {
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
