// The state of a FileTree on Windows, shared by the files that implement it
// (folder_chain_windows.cpp, file_tree_windows.cpp, file_volumes_windows.cpp,
// file_removal_windows.cpp, tree_walk_windows.cpp, file_copy_windows.cpp,
// file_aside_windows.cpp), and the handle and path helpers they have in
// common.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/file_tree.h"
#include "platform/file_tree_common.h"
#include "platform/grain_gauge.h"

namespace kelvane {

namespace windows_fs {

// Owns one handle and closes it once.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  void reset() {
    if (valid()) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Share modes and access of the opens below: anyone may do anything with
// what is only asked about.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Without FILE_SHARE_DELETE: no one may rename or remove what is held so.
constexpr DWORD share_no_delete = FILE_SHARE_READ | FILE_SHARE_WRITE;
// Reading the listing is what makes the share mode count: a handle with
// attribute access alone would bind no one.
constexpr DWORD folder_access = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

inline FsError os_error(DWORD code) { return FsError::from_os(static_cast<int>(code)); }

// The error of the last failed call.
inline FsError last_error() { return os_error(GetLastError()); }

inline bool has_os_code(const FsError& error, DWORD code) {
  return error.form == FsError::Form::Os && error.code == static_cast<int>(code);
}

inline FileTime time_of(FILETIME time) {
  return time_of_ticks(static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                                 time.dwLowDateTime));
}

inline FileId id_of(const BY_HANDLE_FILE_INFORMATION& info) {
  return FileId{info.dwVolumeSerialNumber,
                (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// True when two names or paths differ in letter case at most, as the
// system compares names.
inline bool same_ignoring_case(PathView a, PathView b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// The stamp of an open file or folder; a reparse point that is a link
// counts as neither a regular file nor a folder. (file_tree_windows.cpp)
Result<FileStamp> stamp_of_handle(HANDLE handle);

// True when the open entry is the file of that identity. Its number is
// asked first, which the file system answers alone; only where it matches
// is the volume asked too (GetFileInformationByHandle, which costs Wine a
// round trip to its mount manager, some ten wineserver requests). The
// failure where the identity cannot be read.
Result<bool> is_file(HANDLE handle, const FileId& id);
// The same for a folder held open whose identity is known already (it
// cannot change while the handle is open): the times and the size are read
// afresh, without the volume query that the identity costs.
Result<FileStamp> stamp_of_folder(HANDLE handle, const FileId& id);

// Deletes the file at an extended path, also a read-only one.
// (file_removal_windows.cpp)
Result<void> delete_any_file(const Path& path);

// Extended paths and the folders held on the way: folder_chain_windows.cpp.

// The length of an extended path's volume part, its separator included:
// "\\?\C:\", "\\?\Volume{...}\", "\\?\UNC\server\share\" (or the whole
// path when it ends there).
std::size_t volume_root_length(PathView path);

// The final path of an open file or folder (links resolved), in extended
// form and without a separator at its end; empty where the system gives
// none (a volume without a drive letter, say).
Path final_path_of(HANDLE handle);

// Opens the folder at an extended path (every folder above it held open
// already) without following a link at its name, and holds it: its share
// mode lacks FILE_SHARE_DELETE, so while the handle is open no one can
// rename or remove it, or put a link in its place, and the path keeps
// naming this very folder. Fails with link_on_the_way() for a link, and with
// ERROR_PATH_NOT_FOUND, as the system answers for a path through a file,
// where it is missing or no folder.
Result<Handle> open_folder_level(const Path& path);

// The same, for a folder that its parent's listing showed as a folder and
// no link: what the handle holds is asked through the handle alone, not by
// path again. (Windows opens a link that took its place meanwhile as the
// link itself, which holds nothing to list; Wine, which shows a Linux link
// to a folder as a link only by path, would follow one put there between
// the listing and the open, and the actions' own checks then refuse it.)
Result<Handle> open_listed_folder(const Path& path);

}  // namespace windows_fs

struct FileTree::State {
  explicit State(Path root_path) : root(std::move(root_path)) {}

  // The way down from the root, in folder_chain_windows.cpp.

  // The root's handle, opened at first use (a link at the root's own name
  // followed) and held from then on; later calls give the same folder.
  // Fails with ERROR_DIRECTORY when the root is no folder.
  Result<HANDLE> root_dir();
  // The extended path that opens the root.
  Path root_open_path() const;
  // Reaches the folder at the given path below the root (empty: the root)
  // one component at a time, each checked not to be a link and held. The
  // folders of the last path reached stay open, so the next path in the same
  // folder costs nothing and one beside it one open per new component. On
  // failure the chain ends at the deepest folder that could be reached.
  Result<void> folder(PathView relative_folder);
  // Opens the folder of that name in the chain's last folder and adds it to
  // the chain.
  Result<void> descend(PathView name);
  // Releases the chain's folders from the given depth down.
  void drop_chain(std::size_t depth);
  // Keeps the part of the chain that components (split last) begin with
  // and releases the rest; returns its depth.
  std::size_t keep_shared_chain();
  // How many folders of the given path below the root the chain lacks: 0
  // when its folders are those of the path, and perhaps more below them.
  std::size_t chain_lacks(PathView relative_folder);
  std::size_t chain_depth() const { return chain.size(); }
  // Removes the chain's folders from the deepest up while each is empty,
  // never the root, and lets the removed ones go. (file_removal_windows.cpp)
  void prune_chain();
  // The handle of the chain's folder at a depth (0: the root).
  HANDLE chain_folder(std::size_t depth) const {
    return depth == 0 ? root_handle.get() : chain[depth - 1].handle.get();
  }
  // The extended path of the chain's folder at a depth (0: the root).
  PathView chain_path(std::size_t depth) const {
    return PathView(path).substr(0, depth == 0 ? base.size() : chain[depth - 1].path_end);
  }
  // Reaches the folder of the entry at relative below the root and gives
  // the entry's path (entry_path); fails with no_name where relative ends
  // in no name.
  Result<const Path*> entry(PathView relative, const FsError& no_name);
  // The extended path of the entry of that name in the chain's last folder,
  // valid until the next call.
  const Path& entry_path(PathView name);

  Path root;  // as written
  // The extended form of the root's full path, without a separator at its
  // end: what every path below the root starts with. Made at first use.
  Path base;
  bool base_made = false;
  windows_fs::Handle root_handle;
  FileId root_id;
  // The root's final path as the system gives it for the open root (links
  // resolved), in extended form; empty where it gives none.
  Path root_final_path;

  // The folders of the last path reached below the root, from the top down.
  struct Level {
    Path name;
    windows_fs::Handle handle;
    std::size_t path_end;  // path's length up to and including this folder
  };
  std::vector<Level> chain;
  Path path;     // base, then a separator and the name of each level of the chain
  Path scratch;  // entry_path's result
  // The components of the last path reached. (A member rather than a
  // thread_local: MinGW's thread_local costs two system calls per use.)
  std::vector<PathView> components;

  // The folder no action may reach into (the job's other folder, when one
  // lies inside the other), set by a walk that left it out.
  std::optional<FileId> kept_out;
  std::optional<TimeGrain> grain;  // where the volume's type tells it
  // Set once the system refused a rename with POSIX semantics (before
  // Windows 10 1709, FAT and exFAT volumes, shares, Wine).
  bool no_posix_rename = false;
  // The folder that holds the entry at relative was just changed by this
  // run: on a volume judged from its times, its times are the volume's own
  // stamps from then on, whatever a tool set before. They are read when
  // the volume's grain is next asked for (time_grain).
  void changed_folder(PathView relative);
  // The folders changed_folder was told of whose times the gauge did not
  // take yet.
  std::unordered_set<Path> changed_folders;
  // Set in a second view (FileTree::second_view): changed_folder keeps what
  // it changed for the tree the view was made from, once that one wants it.
  bool is_view = false;
  std::shared_ptr<std::atomic<bool>> changes_wanted = std::make_shared<std::atomic<bool>>(false);
  FileTree::ChangedFolders changed;
  // For a volume whose type says nothing: the times the walk listed and the
  // root's own.
  GrainGauge gauge;
  bool root_sampled = false;
  // Temporaries of copies that the last walk met, by path below the root.
  std::vector<Path> leftovers;
  // Final paths of folders that contains() found to be neither the root
  // nor below it, with every folder above them.
  std::vector<Path> outside_folders;

  // True when the tree lies on another machine's share, asked once
  // (file_volumes_windows.cpp).
  bool on_remote_volume();
  std::optional<bool> remote;
  // How many threads a walk of the tree reads ahead on where it is remote
  // (see FileTree::set_remote_threads).
  std::size_t remote_threads = standard_remote_threads;
  // set_aside found that the volume keeps no second names (FAT, exFAT).
  bool no_hard_links = false;
  // The data of copies into this tree passes through here.
  std::vector<char> copy_buffer;
  // The folder of the last file a copy read from this tree without the
  // chain, and how many copies did so (see copy_in).
  Path unchained_folder;
  std::size_t unchained_copies = 0;
};

}  // namespace kelvane
