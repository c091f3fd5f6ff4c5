#include "sync/disk_file_ops.h"

#include <algorithm>
#include <vector>

#include "platform/folder_entries.h"

namespace kelvane {

namespace {

// The accepted files of a walk into the list. A walk gives each folder's
// files one after another in the folder's own order; they go into the list
// in the order of their names, which lets the list sort itself without an
// index of its entries (FileList::push_back).
class ListingSink final : public WalkSink {
 public:
  ListingSink(const PathFilter& filter, FileList& files) : filter_(filter), files_(files) {}

  void file(PathView relative_path, const FileTime* listed_time) override {
    if (!filter_.accepts(relative_path)) return;
    std::size_t cut = relative_path.size();
    while (cut > 0 && !is_path_separator(relative_path[cut - 1])) --cut;
    const PathView folder = relative_path.substr(0, cut);
    if (!waiting_.empty() && folder != PathView(path_).substr(0, folder_length_)) finish();
    if (waiting_.empty()) {
      path_.assign(folder);
      folder_length_ = folder.size();
      names_.clear();
    }
    waiting_.push_back(Waiting{names_.size(), relative_path.size() - cut, listed_time != nullptr,
                               listed_time ? *listed_time : FileTime{}});
    names_.append(relative_path.substr(cut));
  }
  void listed_file(PathView relative_path, const ListedStat& stat) override {
    if (filter_.accepts(relative_path)) files_.push_back(relative_path, stat);
  }
  void unreadable_folder(PathView relative_folder, const FsError& error) override {
    files_.note_gap(Path(relative_folder), error);
  }
  void left_out(PathView relative_folder) override { files_.note_left_out(Path(relative_folder)); }
  void halfway(PathView relative_path) override { files_.note_halfway(Path(relative_path)); }
  void untold_mount(PathView relative_folder) override { files_.note_untold_mount(Path(relative_folder)); }
  void mount_point(PathView relative_folder) override { files_.note_mount_point(Path(relative_folder)); }
  void view_left_out(PathView relative_folder, ViewOf shows) override {
    files_.note_view_left_out(Path(relative_folder), shows);
  }

  // Adds the files of the folder met last.
  void finish() {
    const auto name = [this](const Waiting& w) { return PathView(names_).substr(w.offset, w.length); };
    std::sort(waiting_.begin(), waiting_.end(),
              [&](const Waiting& a, const Waiting& b) { return compare_names(name(a), name(b)) < 0; });
    for (const Waiting& w : waiting_) {
      path_.resize(folder_length_);
      path_.append(name(w));
      files_.push_back(path_, w.timed ? &w.time : nullptr);
    }
    waiting_.clear();
  }

 private:
  struct Waiting {
    std::size_t offset;  // the name is names_[offset, offset + length)
    std::size_t length;
    bool timed;
    FileTime time;
  };
  const PathFilter& filter_;
  FileList& files_;
  std::vector<Waiting> waiting_;  // the files of the folder being walked
  Path names_;
  Path path_;  // the folder's part of the path, then a file's path
  std::size_t folder_length_ = 0;
};

// The system takes paths as NUL-terminated strings, so a path holding a NUL
// (which a configuration line may well hold) would be cut short there and
// name another file. Such a path is refused before it reaches the system.
bool holds_nul(PathView path) { return path.find(PathChar(0)) != PathView::npos; }

}  // namespace

FileTree& DiskFileOps::tree(const Path& root) {
  if (recent_[0] && recent_[0]->root() == root) return *recent_[0];
  if (recent_[1] && recent_[1]->root() == root) {
    std::swap(recent_[0], recent_[1]);
    return *recent_[0];
  }
  std::unique_ptr<FileTree>& slot = trees_[root];
  if (!slot) {
    slot = std::make_unique<FileTree>(root);
    slot->set_remote_threads(remote_threads_);
  }
  recent_[1] = recent_[0];
  recent_[0] = slot.get();
  return *slot;
}

FileList DiskFileOps::list_files(const Path& root, const PathFilter& filter, const Path* leave_out,
                                 PathView pass_over) {
  FileList files;
  if (holds_nul(root)) {
    files.note_gap(Path(), nul_byte_error());
    return files;
  }
  std::optional<FileId> left_out;
  FileTree* other = nullptr;
  if (leave_out && !holds_nul(*leave_out)) {
    other = &tree(*leave_out);
    if (Result<FileStamp> stamp = other->stamp(Path()); stamp && stamp.value().folder) left_out = stamp.value().id;
  }
  std::optional<FileId> passed_over;
  if (!pass_over.empty() && !holds_nul(pass_over)) {
    if (Result<FileStamp> folder = tree(root).stamp(pass_over); folder && folder.value().folder)
      passed_over = folder.value().id;
  }
  if (passed_over) files.note_passed_over();
  ListingSink sink(filter, files);
  tree(root).walk(sink, left_out ? &*left_out : nullptr, passed_over ? &*passed_over : nullptr,
                  left_out ? other : nullptr);
  sink.finish();
  return files;
}

Result<FileTime> DiskFileOps::modified_time(const Path& root, PathView relative) {
  if (holds_nul(root) || holds_nul(relative)) return failure(nul_byte_error());
  return tree(root).modified_time(relative);
}

void DiskFileOps::take_listed(const Path& root, PathView relative, const ListedStat& stat) {
  tree(root).take_listed(relative, stat);
}

Result<std::uint64_t> DiskFileOps::file_size(const Path& root, PathView relative) {
  if (holds_nul(root) || holds_nul(relative)) return failure(nul_byte_error());
  return tree(root).file_size(relative);
}

Result<FileStamp> DiskFileOps::file_stamp(const Path& root, PathView relative) {
  if (holds_nul(root) || holds_nul(relative)) return failure(nul_byte_error());
  // A path asked about whole (the run's own files and their folders) that
  // is no root of the job's: no tree is made for it, which would hold its
  // folder open for the rest of the job.
  if (relative.empty() && trees_.find(root) == trees_.end()) return stamp_of(root);
  return tree(root).stamp(relative);
}

TimeGrain DiskFileOps::time_grain(const Path& root) {
  if (holds_nul(root)) return TimeGrain::exact;
  return tree(root).time_grain();
}

// Asked for every file compared: no path reaches the system here that the
// time's read did not check for a NUL already.
TimeGrain DiskFileOps::time_grain_at(const Path& root, PathView relative) { return tree(root).time_grain_at(relative); }

bool DiskFileOps::contains(const Path& root, const Path& path) {
  if (holds_nul(root) || holds_nul(path)) return false;
  return tree(root).contains(path);
}

std::optional<Path> DiskFileOps::shown_through(const Path& root, PathView mount, const Path& folder) {
  if (holds_nul(root) || holds_nul(mount) || holds_nul(folder)) return std::nullopt;
  return tree(root).shown_through(mount, folder);
}

Result<bool> DiskFileOps::folder_is_empty(const Path& folder) {
  if (holds_nul(folder)) return failure(nul_byte_error());
  return kelvane::folder_is_empty(folder);
}

Result<void> DiskFileOps::make_folders(const Path& source_root, const Path& target_root, PathView folder) {
  if (holds_nul(source_root) || holds_nul(target_root) || holds_nul(folder)) return failure(nul_byte_error());
  return tree(target_root).make_folders(folder, tree(source_root));
}

Result<void> DiskFileOps::readable(const Path& root, PathView relative) {
  if (holds_nul(root) || holds_nul(relative)) return failure(nul_byte_error());
  return tree(root).readable(relative);
}

Result<void> DiskFileOps::copy_file(const Path& source_root, const Path& target_root, PathView relative,
                                    CopyMode mode) {
  if (holds_nul(source_root) || holds_nul(target_root) || holds_nul(relative)) return failure(nul_byte_error());
  return tree(target_root).copy_in(tree(source_root), relative, mode);
}

Result<void> DiskFileOps::remove_file(const Path& target_root, PathView relative) {
  if (holds_nul(target_root) || holds_nul(relative)) return failure(nul_byte_error());
  return tree(target_root).remove_file(relative);
}

Result<SetAside> DiskFileOps::set_aside(const Path& target_root, PathView relative, PathView aside, bool keep) {
  if (holds_nul(target_root) || holds_nul(relative) || holds_nul(aside)) return failure(nul_byte_error());
  return tree(target_root).set_aside(relative, aside, keep);
}

Result<Path> DiskFileOps::rename_entry(const Path& target_root, PathView relative, PathView new_name) {
  if (holds_nul(target_root) || holds_nul(relative) || holds_nul(new_name)) return failure(nul_byte_error());
  return tree(target_root).rename_entry(relative, new_name);
}

Result<Path> DiskFileOps::held_name(const Path& root, PathView relative) {
  if (holds_nul(root) || holds_nul(relative)) return failure(nul_byte_error());
  return tree(root).held_name(relative);
}

Result<std::vector<Path>> DiskFileOps::folder_names(const Path& root, PathView relative) {
  if (holds_nul(root) || holds_nul(relative)) return failure(nul_byte_error());
  return tree(root).folder_names(relative);
}

void DiskFileOps::remove_leftovers(const Path& root) {
  if (holds_nul(root)) return;
  // This is the same tree that list_files walked for this root, if it did, because tree() keeps
  // one per root.
  tree(root).remove_leftovers();
}

bool DiskFileOps::grain_judged(const Path& root, PathView relative) {
  return tree(root).grain_judged(relative);
}

bool DiskFileOps::size_known(const Path& root, PathView relative) {
  return !holds_nul(root) && !holds_nul(relative) && tree(root).size_known(relative);
}

bool DiskFileOps::remote(const Path& root) {
  if (holds_nul(root)) return false;
  return tree(root).on_remote_volume();
}

FileTree::ChangedFolders DiskFileOps::take_changed_folders(const Path& target_root) {
  return tree(target_root).take_changed_folders();
}

void DiskFileOps::add_changed_folders(const Path& target_root, const FileTree::ChangedFolders& changed) {
  if (!changed.paths.empty()) tree(target_root).add_changed_folders(changed);
}

std::unique_ptr<FileOps> DiskFileOps::worker() {
  auto other = std::make_unique<DiskFileOps>(remote_threads_);
  for (auto& [root, tree] : trees_) other->trees_[root] = tree->second_view();
  return other;
}

}  // namespace kelvane
