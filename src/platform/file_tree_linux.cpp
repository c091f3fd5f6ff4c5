#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_tree_linux.h"

namespace kelvane {

using linux_fs::Fd;
using linux_fs::last_error;
using linux_fs::open_at;
using linux_fs::open_folder_by_path;

namespace {

// Creates a folder and its missing ancestors by path, links followed, as
// for a job's target that does not exist yet. mode is the folder's own;
// ancestors get the usual 0777 (narrowed by the umask).
Result<void> make_folder_chain(std::string path, mode_t mode) {
  auto trim = [](std::string& folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  };
  auto make = [mode](const std::string& folder, bool deepest) -> Result<void> {
    if (::mkdir(folder.c_str(), deepest ? mode : 0777) != 0 && errno != EEXIST) return failure(last_error());
    return {};
  };
  auto up = [&trim](std::string& folder) {
    const std::size_t slash = folder.rfind('/');
    if (slash == std::string::npos) return false;
    folder.resize(slash == 0 ? 1 : slash);
    trim(folder);
    return true;
  };
  auto parent_missing = [](const FsError& error) { return error.code == ENOENT; };
  trim(path);
  return make_missing_folders(std::move(path), make, up, parent_missing);
}

// What the system answers for an entry asked for by an empty name.
FsError no_name_error() { return linux_fs::os_error(ENOENT); }

}  // namespace

// ---------------------------------------------------------------------------

Result<FileStamp> FileTree::stamp(PathView relative) {
  struct stat st;
  if (relative.empty()) {
    Result<int> root = state_->root_dir();
    // A root that is no folder has a stamp all the same.
    if (!root) return stamp_of(state_->root);
    if (::fstat(root.value(), &st) != 0) return failure(last_error());
    return linux_fs::stamp_of_stat(st);
  }
  Result<State::EntryAt> entry = state_->entry(relative, no_name_error());
  if (!entry) return failure(entry.error());
  if (::fstatat(entry.value().folder, entry.value().name, &st, AT_SYMLINK_NOFOLLOW) != 0) return failure(last_error());
  return linux_fs::stamp_of_stat(st);
}

Result<FileTime> FileTree::modified_time(PathView relative) {
  Result<State::EntryAt> entry = state_->entry(relative, no_name_error());
  if (!entry) return failure(entry.error());
  struct stat st;
  if (::fstatat(entry.value().folder, entry.value().name, &st, AT_SYMLINK_NOFOLLOW) != 0) return failure(last_error());
  // The walk lists regular files only; anything else here was put in the
  // place of one since.
  if (!S_ISREG(st.st_mode)) return failure(not_regular_error());
  if (state_->keep_reads) state_->note_read(relative, linux_fs::listed_of_stat(st));
  return linux_fs::time_of(st.st_mtim);
}

void FileTree::take_listed(PathView relative, const ListedStat& stat) { state_->note_read(relative, stat); }

void FileTree::State::note_read(PathView relative, const ListedStat& stat) {
  last_read.relative.assign(relative);
  last_read.modified = stat.modified;
  last_read.accessed = stat.accessed;
  last_read.changed = stat.changed;
  last_read.size = stat.size;
  last_read.valid = true;
  last_read.sampled = false;
}

bool FileTree::size_known(PathView relative) const {
  const State::LastRead& last = state_->last_read;
  return last.valid && PathView(last.relative) == relative;
}

Result<std::uint64_t> FileTree::file_size(PathView relative) {
  State::LastRead& last = state_->last_read;
  if (size_known(relative)) return last.size;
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
  s.listing_changed(relative, true);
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

namespace {

// Every name the folder lists, "." and ".." left out.
Result<std::vector<std::string>> names_in(int folder) {
  Fd listing(open_at(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing.valid()) return failure(last_error());
  std::vector<std::string> names;
  alignas(8) char buffer[32768];
  Result<void> read = linux_fs::for_each_listed(listing.get(), buffer, sizeof buffer,
                                                [&](const char* name, const dirent64&) { names.emplace_back(name); });
  if (!read) return failure(read.error());
  return names;
}

bool fold_less(const std::pair<std::string, std::string>& a, const std::pair<std::string, std::string>& b) {
  return a.first < b.first;
}

// The listing of the folder at relative (open as folder), from the last
// one where this tree has not changed that folder since.
Result<const FileTree::State::Listing*> listing_of(FileTree::State& s, PathView relative, int folder) {
  std::string key = fold_path(relative);
  if (s.listing.valid && s.listing.folder == key) return &s.listing;
  Result<std::vector<std::string>> names = names_in(folder);
  if (!names) return failure(names.error());
  s.listing.fill(std::move(names.value()));
  s.listing.folder = std::move(key);
  return &s.listing;
}

bool is_listed(const FileTree::State::Listing& listing, const std::string& name) {
  return std::binary_search(listing.names.begin(), listing.names.end(), name);
}

// The name the folder lists the entry that name reaches under: name itself
// where listed, else the listed name of the same entry, asked first of
// those that fold alike. Kind(NotFound) where no listed name is it.
Result<std::string> listed_name(int folder, const FileTree::State::Listing& listing, const std::string& name) {
  if (is_listed(listing, name)) return name;
  struct stat st;
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return failure(last_error());
  const FileStamp wanted = linux_fs::stamp_of_stat(st);
  auto is_it = [&](const std::string& listed) {
    return ::fstatat(folder, listed.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           wanted.may_be_same_file(linux_fs::stamp_of_stat(st));
  };
  const auto alike = std::equal_range(listing.by_fold.begin(), listing.by_fold.end(),
                                      std::pair(fold_name(name), std::string()), fold_less);
  for (auto it = alike.first; it != alike.second; ++it)
    if (is_it(it->second)) return it->second;
  for (auto it = listing.by_fold.begin(); it != listing.by_fold.end(); ++it) {
    if (it == alike.first) it = alike.second;
    if (it == listing.by_fold.end()) break;
    if (is_it(it->second)) return it->second;
  }
  return failure(FsError::bare(ErrorKind::NotFound));
}

}  // namespace

void FileTree::State::Listing::fill(std::vector<std::string> listed) {
  names = std::move(listed);
  std::sort(names.begin(), names.end());
  by_fold.clear();
  by_fold.reserve(names.size());
  for (const std::string& name : names) by_fold.emplace_back(fold_name(name), name);
  std::sort(by_fold.begin(), by_fold.end());
  valid = true;
}

void FileTree::State::Listing::rename(const std::string& from, const std::string& to) {
  names.erase(std::remove(names.begin(), names.end(), from), names.end());
  names.insert(std::lower_bound(names.begin(), names.end(), to), to);
  const std::pair<std::string, std::string> old_entry(fold_name(from), from), new_entry(fold_name(to), to);
  by_fold.erase(std::remove(by_fold.begin(), by_fold.end(), old_entry), by_fold.end());
  by_fold.insert(std::lower_bound(by_fold.begin(), by_fold.end(), new_entry), new_entry);
}

void FileTree::State::forget_listing(PathView relative, bool and_above) {
  const std::string key = fold_path(relative);
  if (listing.folder == key || (and_above && lies_in(key, listing.folder))) listing.valid = false;
}

Result<Path> FileTree::rename_entry(PathView relative, PathView new_name) {
  State& s = *state_;
  PathView folder_part, name;
  split_leaf(relative, folder_part, name);
  Result<int> reached = s.folder(folder_part);
  if (!reached) return failure(reached.error());
  const int folder = reached.value();
  const std::string from(name), to(new_name);
  // What lies in a renamed folder goes by other paths now.
  if (s.listing.valid && lies_in(s.listing.folder, fold_path(relative))) s.listing.valid = false;
  // Where the new spelling is free the system itself keeps the rename from
  // replacing anything. A folder that takes both spellings for one finds
  // the entry itself there (EEXIST), and FUSE file systems may not know the
  // flag (EINVAL): then the new spelling must reach this very entry, and be
  // no name the folder lists (a sibling spelled so, or a second link of
  // the entry), before the plain rename. Where the volume numbers each
  // spelling apart, alike stamps stand for one entry: in a folder that
  // takes the two spellings for one name, no other entry can answer to
  // the new one. (exFAT and FAT drivers rename in place.)
  if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EEXIST && errno != EINVAL) return failure(last_error());
    struct stat st;
    if (::fstatat(folder, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return failure(last_error());
    const FileStamp there = linux_fs::stamp_of_stat(st);
    if (::fstatat(folder, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return failure(last_error());
    if (!there.may_be_same_file(linux_fs::stamp_of_stat(st))) return failure(linux_fs::os_error(EEXIST));
    Result<const State::Listing*> listing = listing_of(s, folder_part, folder);
    if (!listing) return failure(listing.error());
    if (is_listed(*listing.value(), to)) return failure(linux_fs::os_error(EEXIST));
    if (::renameat(folder, from.c_str(), folder, to.c_str()) != 0) return failure(last_error());
  }
  // The name the folder lists it by now. A folder that has shown one
  // rename of this run by its new spelling lists names as given.
  std::string key = fold_path(folder_part);
  if (s.shows_renames.count(key)) {
    if (s.listing.valid && s.listing.folder == key) s.listing.rename(from, to);
    return Path(to);
  }
  s.listing.valid = s.listing.valid && s.listing.folder != key;
  Result<const State::Listing*> listing = listing_of(s, folder_part, folder);
  if (!listing) return Path(to);
  if (is_listed(*listing.value(), to)) {
    s.shows_renames.insert(std::move(key));
    return Path(to);
  }
  Result<std::string> held = listed_name(folder, *listing.value(), to);
  return Path(held ? held.value() : to);
}

Result<Path> FileTree::held_name(PathView relative) {
  State& s = *state_;
  PathView folder_part, name;
  split_leaf(relative, folder_part, name);
  Result<int> folder = s.folder(folder_part);
  if (!folder) return failure(folder.error());
  Result<const State::Listing*> listing = listing_of(s, folder_part, folder.value());
  if (!listing) return failure(listing.error());
  Result<std::string> held = listed_name(folder.value(), *listing.value(), std::string(name));
  if (!held) return failure(held.error());
  return Path(held.value());
}

Result<std::vector<Path>> FileTree::folder_names(PathView relative) {
  State& s = *state_;
  Result<int> folder = s.folder(relative);
  if (!folder) return failure(folder.error());
  Result<const State::Listing*> listing = listing_of(s, relative, folder.value());
  if (!listing) return failure(listing.error());
  return listing.value()->names;
}


Result<FileStamp> stamp_of(const Path& path) {
  Fd fd(open_folder_by_path(path, O_PATH | O_CLOEXEC));
  struct stat st;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return failure(last_error());
  return linux_fs::stamp_of_stat(st);
}

}  // namespace kelvane
