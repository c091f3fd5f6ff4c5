#include "support/fake_file_ops.h"

#include "platform/native_path.h"

namespace kelvane::testing {

namespace {

// Repeated separators collapse, trailing ones go; a lone "/" stays.
Path normal(PathView path) {
  Path out;
  for (PathChar c : path) {
    if (is_path_separator(c) && !out.empty() && is_path_separator(out.back())) continue;
    out += is_path_separator(c) ? PathChar('/') : c;
  }
  while (out.size() > 1 && out.back() == PathChar('/')) out.pop_back();
  return out;
}

Path normal_text(std::string_view text) { return normal(PathView(path_from_utf8(text))); }

// True when path lies below folder (component-wise), or is folder itself.
bool within(const Path& path, const Path& folder) {
  if (path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
  return path.size() == folder.size() || path[folder.size()] == PathChar('/') || folder == Path(1, PathChar('/'));
}

// The folders above a path, nearest last: "a/b/c" gives "a", "a/b".
std::vector<Path> ancestors(const Path& path) {
  std::vector<Path> out;
  for (std::size_t i = 1; i < path.size(); ++i)
    if (path[i] == PathChar('/')) out.push_back(path.substr(0, i));
  return out;
}

Path parent_of(const Path& path) {
  std::size_t slash = path.rfind(PathChar('/'));
  if (slash == Path::npos) return Path();
  return path.substr(0, slash == 0 ? 1 : slash);
}

template <typename T>
Result<T> failed(FsError error) {
  return Result<T>::failure(std::move(error));
}

}  // namespace

void FakeFileOps::add_file(std::string_view path, FileTime time, std::string content) {
  Path key = normal_text(path);
  for (const Path& folder : ancestors(key)) nodes_[folder] = Node{true, 0, {}};
  nodes_[key] = Node{false, time, std::move(content)};
}

void FakeFileOps::add_folder(std::string_view path) {
  Path key = normal_text(path);
  for (const Path& folder : ancestors(key)) nodes_[folder] = Node{true, 0, {}};
  nodes_[key] = Node{true, 0, {}};
}

void FakeFileOps::fail(FakeOp op, std::string_view path, FsError error) {
  failures_.push_back(Failure{op, normal_text(path), std::move(error)});
}

void FakeFileOps::make_unreadable(std::string_view folder, FsError error) {
  unreadable_.emplace_back(normal_text(folder), std::move(error));
}

void FakeFileOps::heal() {
  failures_.clear();
  unreadable_.clear();
}

void FakeFileOps::before(FakeOp op, std::string_view path, std::function<void(FakeFileOps&)> change) {
  hooks_.push_back(Hook{op, normal_text(path), std::move(change)});
}

void FakeFileOps::remove(std::string_view path) {
  Path key = normal_text(path);
  for (auto it = nodes_.begin(); it != nodes_.end();) it = within(it->first, key) ? nodes_.erase(it) : std::next(it);
}

void FakeFileOps::run_hooks(FakeOp op, const Path& path, const Path& other) {
  // Taken out first: a change may add further hooks.
  for (std::size_t i = 0; i < hooks_.size(); ++i) {
    if (hooks_[i].op != op || (hooks_[i].path != path && (other.empty() || hooks_[i].path != other))) continue;
    auto change = std::move(hooks_[i].change);
    hooks_.erase(hooks_.begin() + static_cast<std::ptrdiff_t>(i));
    change(*this);
    --i;
  }
}

void FakeFileOps::clear_record() {
  calls_.clear();
  changes_.clear();
}

const FakeFileOps::Node* FakeFileOps::find(const Path& path) const {
  auto it = nodes_.find(path);
  return it == nodes_.end() ? nullptr : &it->second;
}

std::optional<FsError> FakeFileOps::failure_for(FakeOp op, const Path& path) const {
  for (const Failure& f : failures_)
    if (f.op == op && f.path == path) return f.error;
  return std::nullopt;
}

bool FakeFileOps::has_children(const Path& folder) const {
  Path prefix = folder == Path(1, PathChar('/')) ? folder : folder + PathChar('/');
  auto it = nodes_.lower_bound(prefix);
  return it != nodes_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

std::optional<FsError> FakeFileOps::make_chain(const Path& folder) {
  std::vector<Path> chain = ancestors(folder);
  chain.push_back(folder);
  for (const Path& step : chain)
    if (const Node* node = find(step); node && !node->folder) return FsError::bare(ErrorKind::NotADirectory);
  for (const Path& step : chain) nodes_[step].folder = true;
  return std::nullopt;
}

FileList FakeFileOps::list_files(const Path& root, const PathFilter& filter) {
  Path key = normal(PathView(root));
  calls_.push_back("list_files " + path_display(key));
  run_hooks(FakeOp::list_files, key);
  FileList files;
  if (auto error = failure_for(FakeOp::list_files, key)) {
    files.note_gap(root, *error);
    return files;
  }
  const Node* top = find(key);
  if (!top) {
    files.note_gap(root, FsError::bare(ErrorKind::NotFound));
    return files;
  }
  if (!top->folder) {
    files.note_gap(root, FsError::bare(ErrorKind::NotADirectory));
    return files;
  }
  for (auto it = nodes_.rbegin(); it != nodes_.rend(); ++it) {
    const Path& path = it->first;
    if (path == key || !within(path, key)) continue;
    bool skipped = false;
    for (const auto& [folder, error] : unreadable_) {
      if (within(path, folder) && within(folder, key)) {
        files.note_gap(folder, error);
        skipped = true;
      }
    }
    if (skipped || it->second.folder) continue;
    PathView relative = PathView(path).substr(key == Path(1, PathChar('/')) ? 1 : key.size() + 1);
    if (filter.accepts(relative)) files.push_back(relative);
  }
  return files;
}

Result<FileTime> FakeFileOps::modified_time(const Path& path) {
  Path key = normal(PathView(path));
  calls_.push_back("modified_time " + path_display(key));
  run_hooks(FakeOp::modified_time, key);
  if (auto error = failure_for(FakeOp::modified_time, key)) return failed<FileTime>(*error);
  const Node* node = find(key);
  if (!node) return failed<FileTime>(FsError::bare(ErrorKind::NotFound));
  return node->time;
}

Result<void> FakeFileOps::create_dirs(const Path&, const Path& folder) {
  Path key = normal(PathView(folder));
  std::string call = "create_dirs " + path_display(key);
  calls_.push_back(call);
  run_hooks(FakeOp::create_dirs, key);
  if (auto error = failure_for(FakeOp::create_dirs, key)) return failed<void>(*error);
  if (auto error = make_chain(key)) return failed<void>(*error);
  changes_.push_back(call);
  return {};
}

Result<void> FakeFileOps::copy_file(const Path& from, const Path& to) {
  Path source = normal(PathView(from)), target = normal(PathView(to));
  std::string call = "copy_file " + path_display(source) + " -> " + path_display(target);
  calls_.push_back(call);
  run_hooks(FakeOp::copy_file, source, target);
  if (auto error = failure_for(FakeOp::copy_file, target)) return failed<void>(*error);
  if (auto error = failure_for(FakeOp::copy_file, source)) return failed<void>(*error);
  const Node* original = find(source);
  if (!original) return failed<void>(FsError::bare(ErrorKind::NotFound));
  if (original->folder) return failed<void>(FsError::bare(ErrorKind::IsADirectory));
  for (const Path& step : ancestors(target)) {
    const Node* node = find(step);
    if (!node) return failed<void>(FsError::bare(ErrorKind::NotFound));
    if (!node->folder) return failed<void>(FsError::bare(ErrorKind::NotADirectory));
  }
  if (const Node* existing = find(target); existing && existing->folder)
    return failed<void>(FsError::bare(ErrorKind::IsADirectory));
  nodes_[target] = *original;
  changes_.push_back(call);
  return {};
}

Result<void> FakeFileOps::remove_file(const Path& target_root, const Path& file) {
  Path root = normal(PathView(target_root)), key = normal(PathView(file));
  std::string call = "remove_file " + path_display(key) + " (root " + path_display(root) + ")";
  calls_.push_back(call);
  run_hooks(FakeOp::remove_file, key);
  Result<void> outcome;
  if (auto error = failure_for(FakeOp::remove_file, key)) {
    outcome = failed<void>(*error);
  } else if (const Node* node = find(key); !node) {
    outcome = failed<void>(FsError::bare(ErrorKind::NotFound));
  } else if (node->folder) {
    outcome = failed<void>(FsError::bare(ErrorKind::IsADirectory));
  } else {
    nodes_.erase(key);
    changes_.push_back(call);
  }
  // Pruning follows whatever the removal did, and never takes the root.
  for (Path folder = parent_of(key); !folder.empty() && folder != root; folder = parent_of(folder)) {
    const Node* node = find(folder);
    if (!node || !node->folder || has_children(folder)) break;
    nodes_.erase(folder);
    changes_.push_back("prune " + path_display(folder));
    if (folder == Path(1, PathChar('/'))) break;
  }
  return outcome;
}

std::string FakeFileOps::tree() const {
  std::string out;
  for (const auto& [path, node] : nodes_) {
    if (node.folder) {
      out += "d " + path_display(path) + "\n";
    } else {
      out += "f " + path_display(path) + " @" + std::to_string(node.time);
      if (!node.content.empty()) out += " " + node.content;
      out += "\n";
    }
  }
  return out;
}

bool FakeFileOps::is_file(std::string_view path) const {
  const Node* node = find(normal_text(path));
  return node && !node->folder;
}

bool FakeFileOps::is_folder(std::string_view path) const {
  const Node* node = find(normal_text(path));
  return node && node->folder;
}

}  // namespace kelvane::testing
