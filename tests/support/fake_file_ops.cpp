#include "support/fake_file_ops.h"

#include <algorithm>

#include "platform/native_path.h"
#include "platform/temp_name.h"

namespace kelvane::testing {

namespace {

// Repeated separators collapse, trailing ones go; a lone "/" stays.
Path normal(PathView path) {
  Path out;
  for (PathChar c : path) {
    if (is_path_separator(c) && !out.empty() && is_path_separator(out.back())) continue;
    // Whatever is_path_separator accepts is stored as "/", so keys compare equal however the path
    // was written: "dst//a/" becomes "dst/a".
    out += is_path_separator(c) ? PathChar('/') : c;
  }
  while (out.size() > 1 && out.back() == PathChar('/')) out.pop_back();
  return out;
}

Path normal_text(std::string_view text) { return normal(PathView(path_from_utf8(text))); }

// True when path lies below folder (component-wise), or is folder itself.
bool within(const Path& path, const Path& folder) {
  if (path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
  // The character after the prefix must be a separator, so "dst2/a" is not within "dst". The root
  // "/" already ends in one and is let through separately.
  return path.size() == folder.size() || path[folder.size()] == PathChar('/') || folder == Path(1, PathChar('/'));
}

// The folders above a path, nearest last: "a/b/c" gives "a", "a/b".
std::vector<Path> ancestors(const Path& path) {
  std::vector<Path> out;
  // Starting at 1 passes over a leading separator, so "/a/b" gives "/a" and no empty path.
  for (std::size_t i = 1; i < path.size(); ++i)
    if (path[i] == PathChar('/')) out.push_back(path.substr(0, i));
  return out;
}

Path parent_of(const Path& path) {
  std::size_t slash = path.rfind(PathChar('/'));
  // A single name has no parent and gives an empty path, which ends the pruning loop in
  // remove_file. "/a" gives "/", not an empty path.
  if (slash == Path::npos) return Path();
  return path.substr(0, slash == 0 ? 1 : slash);
}

Path joined(const Path& root, PathView relative) { return normal(PathView(join_path(root, relative))); }

bool same_folded(PathView a, PathView b) { return fold_name(a) == fold_name(b); }

}  // namespace

FakeFileOps::Node& FakeFileOps::make_node(const Path& key, Node node) {
  Node& slot = nodes_[key];
  // A file written over a file keeps its id, so a stamp taken earlier still names it. A new entry,
  // a folder added again, or a change between file and folder takes the next number; an id of 0
  // marks a slot the map has just created. Whatever id the passed node carries is ignored.
  std::uint64_t id = slot.id != 0 && !slot.folder && !node.folder ? slot.id : next_id_++;
  slot = std::move(node);
  slot.id = id;
  return slot;
}

void FakeFileOps::add_file(std::string_view path, std::int64_t time, std::string content) {
  Path key = normal_text(path);
  // Folders already there are left alone and so keep their ids; the ones made here get time 0.
  for (const Path& folder : ancestors(key))
    if (!find(folder)) make_node(folder, Node{true, 0, {}});
  make_node(key, Node{false, time, std::move(content)});
}

void FakeFileOps::add_folder(std::string_view path) {
  Path key = normal_text(path);
  for (const Path& folder : ancestors(key))
    if (!find(folder)) make_node(folder, Node{true, 0, {}});
  make_node(key, Node{true, 0, {}});
}

void FakeFileOps::make_case_blind(std::string_view root) { case_blind_.push_back(normal_text(root)); }

void FakeFileOps::set_grain(std::string_view root, TimeGrain grain) { grains_.emplace_back(normal_text(root), grain); }

Path FakeFileOps::resolve(const Path& path) const {
  // An exact match wins over any other spelling, and needs no case-blind root.
  if (find(path)) return path;
  for (const Path& root : case_blind_) {
    // The root itself has no component below it to match, so only paths under it are walked.
    if (!within(path, root) || path == root) continue;
    // Component by component below the root, each matched in its folder by
    // folded spelling.
    Path current = root;
    std::size_t pos = root.size() + 1;
    while (pos <= path.size()) {
      std::size_t end = path.find(PathChar('/'), pos);
      if (end == Path::npos) end = path.size();
      PathView name = PathView(path).substr(pos, end - pos);
      // With "dst" case-blind and "dst/Docs" in the tree, "dst/docs/b.txt" finds no "dst/docs",
      // takes "dst/Docs" by folded spelling, and ends as "dst/Docs/b.txt" whether or not that file
      // exists.
      Path exact = current + PathChar('/') + Path(name);
      if (find(exact)) {
        current = exact;
      } else {
        bool matched = false;
        const Path prefix = current + PathChar('/');
        // The keys that start with the prefix lie together in the map, so the scan begins at the
        // first of them and stops at the first key outside the folder.
        for (auto it = nodes_.lower_bound(prefix); it != nodes_.end() && within(it->first, current); ++it) {
          PathView rest = PathView(it->first).substr(prefix.size());
          // A rest with a separator in it belongs to a deeper entry, not to a direct child of this
          // folder.
          if (rest.find(PathChar('/')) == PathView::npos && same_folded(rest, name)) {
            current = it->first;
            matched = true;
            break;
          }
        }
        // Nothing below a missing entry can exist, so the remaining components are kept as the
        // caller spelled them.
        if (!matched) return current + PathChar('/') + path.substr(pos);
      }
      pos = end + 1;
    }
    return current;
  }
  return path;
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
  // erase returns the following iterator, which lets the loop go on after removing an entry.
  for (auto it = nodes_.begin(); it != nodes_.end();) it = within(it->first, key) ? nodes_.erase(it) : std::next(it);
}

void FakeFileOps::run_hooks(FakeOp op, const Path& path, const Path& other) {
  // Taken out first: a change may add further hooks.
  for (std::size_t i = 0; i < hooks_.size(); ++i) {
    // other is empty for operations with one path; copy_file passes its target there, so a hook on
    // either end matches.
    if (hooks_[i].op != op || (hooks_[i].path != path && (other.empty() || hooks_[i].path != other))) continue;
    auto change = std::move(hooks_[i].change);
    // With the hook gone before it runs, a change that makes the same call itself does not set
    // itself off again.
    hooks_.erase(hooks_.begin() + static_cast<std::ptrdiff_t>(i));
    change(*this);
    // The erase moved the next hook into this slot, so the index steps back to meet it. At 0 the
    // unsigned value wraps and the loop's increment brings it back to 0.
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
  // The separator is part of the search because names such as "dst-old" sort between "dst" and
  // "dst/a"; looking right after "dst" could meet a sibling first.
  Path prefix = folder == Path(1, PathChar('/')) ? folder : folder + PathChar('/');
  auto it = nodes_.lower_bound(prefix);
  return it != nodes_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

std::optional<FsError> FakeFileOps::make_chain(const Path& folder) {
  std::vector<Path> chain = ancestors(folder);
  chain.push_back(folder);
  // The whole chain is checked before any folder is made, so a file in the way leaves the tree
  // unchanged.
  for (const Path& step : chain)
    if (const Node* node = find(step); node && !node->folder) return FsError::bare(ErrorKind::NotADirectory);
  for (const Path& step : chain) nodes_[step].folder = true;
  return std::nullopt;
}

FileList FakeFileOps::list_files(const Path& root, const PathFilter& filter, const Path* leave_out,
                                 PathView pass_over) {
  Path key = normal(PathView(root));
  calls_.push_back("list_files " + path_display(key));
  run_hooks(FakeOp::list_files, key);
  FileList files;
  if (auto error = failure_for(FakeOp::list_files, key)) {
    files.note_gap(Path(), *error);
    return files;
  }
  const Node* top = find(key);
  if (!top) {
    files.note_gap(Path(), FsError::bare(ErrorKind::NotFound));
    return files;
  }
  if (!top->folder) {
    files.note_gap(Path(), FsError::bare(ErrorKind::NotADirectory));
    return files;
  }
  if (!pass_over.empty())
    if (const Node* passed = find(joined(key, pass_over)); passed && passed->folder) files.note_passed_over();
  const Path left_out = leave_out ? normal(PathView(*leave_out)) : Path();
  auto below_root = [&](const Path& path) {
    return Path(PathView(path).substr(key == Path(1, PathChar('/')) ? 1 : key.size() + 1));
  };
  std::vector<Path> gaps_noted;
  bool noted_left_out = false;
  for (auto it = nodes_.rbegin(); it != nodes_.rend(); ++it) {
    const Path& path = it->first;
    if (path == key || !within(path, key)) continue;
    if (!pass_over.empty() && within(path, joined(key, pass_over))) continue;
    if (!left_out.empty() && left_out != key && within(path, left_out) && within(left_out, key)) {
      if (!noted_left_out) files.note_left_out(below_root(left_out));
      noted_left_out = true;
      continue;
    }
    bool skipped = false;
    for (const auto& [folder, error] : unreadable_) {
      if (within(path, folder) && within(folder, key) && folder != key) {
        if (std::find(gaps_noted.begin(), gaps_noted.end(), folder) == gaps_noted.end()) {
          files.note_gap(below_root(folder), error);
          gaps_noted.push_back(folder);
        }
        skipped = true;
      }
    }
    if (skipped) continue;
    Path relative = below_root(path);
    const PathView name = PathView(path).substr(path.rfind(PathChar('/')) + 1);
    if (halfway_key(name, it->second.folder)) files.note_halfway(relative);
    if (it->second.folder) continue;
    if (filter.accepts(relative)) files.push_back(relative);
  }
  return files;
}

Result<FileTime> FakeFileOps::modified_time(const Path& root, PathView relative) {
  Path key = joined(root, relative);
  calls_.push_back("modified_time " + path_display(key));
  run_hooks(FakeOp::modified_time, key);
  if (auto error = failure_for(FakeOp::modified_time, key)) return failure(*error);
  const Node* node = find(resolve(key));
  if (!node) return failure(FsError::bare(ErrorKind::NotFound));
  return FileTime{node->time, 0};
}

Result<FileStamp> FakeFileOps::file_stamp(const Path& root, PathView relative) {
  ++stamp_calls_;
  const Node* node = find(resolve(joined(root, relative)));
  if (!node) return failure(FsError::bare(ErrorKind::NotFound));
  FileStamp stamp;
  const Path key = resolve(joined(root, relative));
  std::uint64_t volume = 1;
  std::size_t longest = 0;
  // The deepest mount wins: with "dst" on 2 and "dst/usb" on 3, "dst/usb/a" lies on 3, "dst/a" on
  // 2 and "src/a" on 1. For two mounts of the same folder the later one counts.
  for (const auto& [folder, number] : volumes_)
    if (within(key, folder) && folder.size() >= longest) {
      volume = number;
      longest = folder.size();
    }
  stamp.id = FileId{volume, node->id};
  stamp.size = node->content.size();
  stamp.modified = FileTime{node->time, 0};
  // A node holds a single time, so the change time cannot differ from the modified time.
  stamp.changed = stamp.modified;
  stamp.regular = !node->folder;
  stamp.folder = node->folder;
  return stamp;
}

TimeGrain FakeFileOps::time_grain(const Path& root) {
  const Path key = normal(PathView(root));
  // Only a grain set for exactly this root counts here, unlike in time_grain_at, which also looks
  // at folders above the file.
  for (const auto& [path, grain] : grains_)
    if (path == key) return grain;
  return TimeGrain::exact;
}

void FakeFileOps::mount(std::string_view folder, std::uint64_t volume) {
  volumes_.emplace_back(normal_text(folder), volume);
}

Result<bool> FakeFileOps::folder_is_empty(const Path& folder) {
  const Path key = resolve(normal(PathView(folder)));
  const Node* node = find(key);
  if (!node) return failure(FsError::bare(ErrorKind::NotFound));
  if (!node->folder) return failure(FsError::bare(ErrorKind::NotADirectory));
  return !has_children(key);
}

TimeGrain FakeFileOps::time_grain_at(const Path& root, PathView relative) {
  const Path key = joined(root, relative);
  const Path* best = nullptr;
  TimeGrain grain = TimeGrain::exact;
  for (const auto& [path, path_grain] : grains_) {
    // The longest matching folder decides. A path of equal length does not replace the best one,
    // so the first grain set for a folder stands, as in time_grain.
    if (!within(key, path) || (best && best->size() >= path.size())) continue;
    best = &path;
    grain = path_grain;
  }
  return grain;
}

bool FakeFileOps::contains(const Path& root, const Path& path) {
  return within(normal(PathView(path)), normal(PathView(root)));
}

Result<void> FakeFileOps::make_folders(const Path&, const Path& target_root, PathView folder) {
  Path key = joined(target_root, folder);
  // The text is built once, before the hooks, so calls and changes show the same line with the
  // caller's spelling even when resolve finds another.
  std::string call = "make_folders " + path_display(key);
  calls_.push_back(call);
  run_hooks(FakeOp::make_folders, key);
  if (auto error = failure_for(FakeOp::make_folders, key)) return failure(*error);
  if (auto error = make_chain(resolve(key))) return failure(*error);
  changes_.push_back(call);
  return {};
}

Result<void> FakeFileOps::copy_file(const Path& source_root, const Path& target_root, PathView relative,
                                    CopyMode mode) {
  Path source = joined(source_root, relative), target = joined(target_root, relative);
  std::string call = "copy_file " + path_display(source) + " -> " + path_display(target) +
                     (mode == CopyMode::create_new ? " (new)" : "");
  calls_.push_back(call);
  run_hooks(FakeOp::copy_file, source, target);
  // When failures are set for both ends, the target's error is the one returned.
  if (auto error = failure_for(FakeOp::copy_file, target)) return failure(*error);
  if (auto error = failure_for(FakeOp::copy_file, source)) return failure(*error);
  const Node* original = find(resolve(source));
  if (!original) return failure(FsError::bare(ErrorKind::NotFound));
  if (original->folder) return failure(FsError::bare(ErrorKind::IsADirectory));
  const Path resolved = resolve(target);
  // Copying makes no folders: each one above the target must already be there, usually through
  // make_folders.
  for (const Path& step : ancestors(resolved)) {
    const Node* node = find(step);
    if (!node) return failure(FsError::bare(ErrorKind::NotFound));
    if (!node->folder) return failure(FsError::bare(ErrorKind::NotADirectory));
  }
  if (const Node* existing = find(resolved)) {
    if (existing->folder) return failure(FsError::bare(ErrorKind::IsADirectory));
    if (mode == CopyMode::create_new) return failure(FsError::bare(ErrorKind::AlreadyExists));
  }
  // A copy is taken because original points into nodes_, and the erase below could remove that
  // very entry.
  Node copy = *original;
  // The file takes the source's spelling of its name, as a rename onto
  // another spelling does on such volumes; its folders keep theirs.
  const Path key = parent_of(resolved) + PathChar('/') + target.substr(target.rfind(PathChar('/')) + 1);
  // For "dst/Docs/a.txt" overwritten from "docs/A.txt", the key is "dst/Docs/A.txt"; without this
  // erase the folder would hold both spellings.
  if (resolved != key) nodes_.erase(resolved);
  make_node(key, copy);
  changes_.push_back(call);
  return {};
}

Result<Path> FakeFileOps::rename_entry(const Path& target_root, PathView relative, PathView new_name) {
  Path key = joined(target_root, relative);
  std::string call = "rename_entry " + path_display(key) + " -> " + path_display(new_name);
  calls_.push_back(call);
  run_hooks(FakeOp::rename_entry, key);
  if (auto error = failure_for(FakeOp::rename_entry, key)) return failure(*error);
  key = resolve(key);
  if (!find(key)) return failure(FsError::bare(ErrorKind::NotFound));
  const Path renamed = parent_of(key) + PathChar('/') + Path(new_name);
  // Never over another entry, as the disk's rename.
  if (resolve(renamed) != key && find(resolve(renamed))) return failure(FsError::bare(ErrorKind::AlreadyExists));
  if (renamed != key) {
    std::vector<std::pair<Path, Node>> moved;
    for (auto it = nodes_.begin(); it != nodes_.end();) {
      if (!within(it->first, key)) {
        ++it;
        continue;
      }
      moved.emplace_back(renamed + it->first.substr(key.size()), it->second);
      it = nodes_.erase(it);
    }
    for (auto& [path, node] : moved) nodes_[path] = node;
  }
  changes_.push_back(call);
  return Path(new_name);
}

Result<Path> FakeFileOps::held_name(const Path& root, PathView relative) {
  const Path key = resolve(joined(root, relative));
  if (!find(key)) return failure(FsError::bare(ErrorKind::NotFound));
  return key.substr(key.rfind(PathChar('/')) + 1);
}

Result<std::vector<Path>> FakeFileOps::folder_names(const Path& root, PathView relative) {
  const Path key = resolve(joined(root, relative));
  const Node* node = find(key);
  if (!node) return failure(FsError::bare(ErrorKind::NotFound));
  if (!node->folder) return failure(FsError::bare(ErrorKind::NotADirectory));
  std::vector<Path> names;
  const Path prefix = key + PathChar('/');
  for (auto it = nodes_.lower_bound(prefix); it != nodes_.end() && within(it->first, key); ++it) {
    PathView rest = PathView(it->first).substr(prefix.size());
    if (rest.find(PathChar('/')) == PathView::npos) names.emplace_back(rest);
  }
  return names;
}

void FakeFileOps::remove_leftovers(const Path& root) { calls_.push_back("remove_leftovers " + path_display(normal(PathView(root)))); }

Result<void> FakeFileOps::remove_file(const Path& target_root, PathView relative) {
  Path root = normal(PathView(target_root)), key = joined(target_root, relative);
  std::string call = "remove_file " + path_display(key) + " (root " + path_display(root) + ")";
  calls_.push_back(call);
  run_hooks(FakeOp::remove_file, key);
  Result<void> outcome;
  key = resolve(key);
  if (auto error = failure_for(FakeOp::remove_file, key)) {
    outcome = failure(*error);
  } else if (const Node* node = find(key); !node) {
    outcome = failure(FsError::bare(ErrorKind::NotFound));
  } else if (node->folder) {
    outcome = failure(FsError::bare(ErrorKind::IsADirectory));
  } else {
    nodes_.erase(key);
    changes_.push_back(call);
  }
  // Pruning follows whatever the removal did, and never takes the root.
  prune_above(key, root);
  return outcome;
}

void FakeFileOps::prune_above(const Path& key, const Path& root) {
  for (Path folder = parent_of(key); !folder.empty() && folder != root; folder = parent_of(folder)) {
    const Node* node = find(folder);
    if (!node || !node->folder || has_children(folder)) break;
    nodes_.erase(folder);
    changes_.push_back("prune " + path_display(folder));
    if (folder == Path(1, PathChar('/'))) break;
  }
}

void FakeFileOps::make_linkless(std::string_view root) { linkless_.push_back(normal_text(root)); }

Result<SetAside> FakeFileOps::set_aside(const Path& target_root, PathView relative, PathView aside, bool keep) {
  Path root = normal(PathView(target_root)), key = joined(target_root, relative), to = joined(target_root, aside);
  bool linkless = false;
  for (const Path& folder : linkless_) linkless = linkless || within(key, folder);
  const bool link = keep && !linkless;
  std::string call = "set_aside " + path_display(key) + " -> " + path_display(to) + (keep ? " (keep)" : "");
  calls_.push_back(call);
  run_hooks(FakeOp::set_aside, key, to);
  if (auto error = failure_for(FakeOp::set_aside, key)) return failure(*error);
  if (auto error = failure_for(FakeOp::set_aside, to)) return failure(*error);
  key = resolve(key);
  const Node* node = find(key);
  if (!node) return failure(FsError::bare(ErrorKind::NotFound));
  if (node->folder) return failure(FsError::bare(ErrorKind::IsADirectory));
  const Node* folder = find(resolve(parent_of(to)));
  if (!folder || !folder->folder) return failure(FsError::bare(ErrorKind::NotFound));
  if (find(resolve(to))) return failure(FsError::bare(ErrorKind::AlreadyExists));
  Node copy = *node;
  nodes_[to] = copy;
  changes_.push_back(call);
  if (link) return SetAside::linked;
  nodes_.erase(key);
  prune_above(key, root);
  return SetAside::moved;
}

std::string FakeFileOps::tree() const {
  std::string out;
  for (const auto& [path, node] : nodes_) {
    if (node.folder) {
      out += "d " + path_display(path) + "\n";
    } else {
      out += "f " + path_display(path) + " @" + std::to_string(node.time);
      // A file without content ends at its time, as in "f dst/a @5", with no space after it.
      if (!node.content.empty()) out += " " + node.content;
      out += "\n";
    }
  }
  return out;
}

bool FakeFileOps::is_file(std::string_view path) const {
  // The lookup is by exact spelling, even below a case-blind root, so a test can tell which
  // spelling an entry has.
  const Node* node = find(normal_text(path));
  return node && !node->folder;
}

bool FakeFileOps::is_folder(std::string_view path) const {
  const Node* node = find(normal_text(path));
  return node && node->folder;
}

}  // namespace kelvane::testing
