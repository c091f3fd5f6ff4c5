#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_tree_windows.h"
#include "platform/reparse_windows.h"
#include "platform/temp_name.h"

namespace kelvane {

using windows_fs::Handle;
using windows_fs::os_error;

namespace {

// Room for one call's share of a listing.
constexpr DWORD listing_size = 64 * 1024;

class Walker {
 public:
  Walker(WalkSink& sink, FileTree::State& tree, const FileId* leave_out, const FileId* pass_over)
      : sink_(sink), tree_(tree), leave_out_(leave_out), pass_over_(pass_over) {}

  void run();

 private:
  // Every folder from the root down to the one being walked stays open
  // (each held so that no one can rename it or put a link in its place),
  // so each path opened reaches the very folders that were checked. A
  // folder is listed whole, through its handle, when it is entered; its
  // subfolders then wait, by name, to be entered in turn.
  struct Folder {
    Handle handle;           // invalid for the root, which the tree holds
    std::size_t rel_length;  // this folder's path below the root is rel_'s first rel_length units
    std::size_t names_begin;
    std::size_t next_name;  // the subfolders still to enter: names_[next_name, names_end)
    std::size_t names_end;
  };

  void list_folder(std::size_t index);
  template <typename Entry>
  void list_entries(HANDLE folder, FILE_INFO_BY_HANDLE_CLASS restart, FILE_INFO_BY_HANDLE_CLASS next,
                    std::size_t rel_length);
  template <typename Entry>
  void take_entry(const Entry& entry, std::size_t rel_length);
  // What the folder is: 0 for neither, 1 the folder to leave out, 2 the
  // one to pass over.
  int watched(HANDLE folder);
  bool watching() const { return leave_out_ || pass_over_; }

  WalkSink& sink_;
  FileTree::State& tree_;
  const FileId* leave_out_;
  const FileId* pass_over_;
  Path rel_;  // the path below the root of whatever is being looked at
  std::unique_ptr<std::uint64_t[]> listing_{new std::uint64_t[listing_size / sizeof(std::uint64_t)]};
  Path entry_;  // the extended path of the folder about to be entered
  // The names of the subfolders still to enter, of every folder on the
  // stack, each ended by a NUL (which no name holds) and, while a folder is
  // to be left out, followed by the file number the listing gave it
  // (id_units units); a folder's names follow its parent's.
  Path names_;
  static constexpr std::size_t id_units = sizeof(std::uint64_t) / sizeof(wchar_t);
  std::vector<Folder> stack_;
};

void Walker::run() {
  // The root is the one place where a link is followed: the tree opened it so.
  Result<HANDLE> root = tree_.root_dir();
  if (!root) {
    sink_.unreadable_folder(PathView(), root.error());
    return;
  }
  // Below the root the walk enters no link, junction or mounted volume, so
  // it never leaves the root's volume: a folder to leave out on another
  // volume is never met, and no folder needs asking for its identity.
  if (leave_out_ && leave_out_->volume != tree_.root_id.volume) leave_out_ = nullptr;
  if (pass_over_ && pass_over_->volume != tree_.root_id.volume) pass_over_ = nullptr;
  stack_.push_back(Folder{Handle(), 0, 0, 0, 0});
  list_folder(0);

  while (!stack_.empty()) {
    Folder& folder = stack_.back();
    if (folder.next_name == folder.names_end) {
      names_.resize(folder.names_begin);
      stack_.pop_back();
      continue;
    }
    const wchar_t* name = names_.data() + folder.next_name;
    const std::size_t name_length = std::char_traits<wchar_t>::length(name);
    folder.next_name += name_length + 1;
    std::uint64_t listed_id = 0;
    if (watching()) {
      std::char_traits<wchar_t>::copy(reinterpret_cast<wchar_t*>(&listed_id), name + name_length + 1, id_units);
      folder.next_name += id_units;
    }
    rel_.resize(folder.rel_length);
    if (!rel_.empty()) rel_ += L'\\';
    rel_.append(name, name_length);

    entry_.assign(tree_.base);
    entry_ += L'\\';
    entry_ += rel_;
    Result<Handle> opened = windows_fs::open_listed_folder(entry_);
    if (!opened) {
      // Gone, no longer a folder, or a link now: not to be entered, and
      // nothing of it was listed.
      if (!is_gone(opened.error())) sink_.unreadable_folder(rel_, opened.error());
      continue;
    }
    // Only a folder the listing numbered as the one to leave out is asked
    // for its identity: the handle query costs a volume query besides.
    if ((leave_out_ && listed_id == leave_out_->file) || (pass_over_ && listed_id == pass_over_->file)) {
      if (const int which = watched(opened.value().get()); which != 0) {
        if (which == 1) sink_.left_out(rel_);
        continue;
      }
    }
    const std::size_t at = names_.size();
    stack_.push_back(Folder{std::move(opened).value(), rel_.size(), at, at, at});
    list_folder(stack_.size() - 1);
  }
}

void Walker::list_folder(std::size_t index) {
  const std::size_t rel_length = stack_[index].rel_length;
  rel_.resize(rel_length);
  HANDLE folder = index == 0 ? tree_.root_handle.get() : stack_[index].handle.get();
  // Listed through the handle that holds the folder, many entries per call:
  // no search by path to open and close, and nothing but this very folder
  // can be listed. While a folder is to be left out, the listing that numbers
  // each entry is asked for, so that no other folder needs asking who it is.
  if (watching())
    list_entries<FILE_ID_BOTH_DIR_INFO>(folder, FileIdBothDirectoryRestartInfo, FileIdBothDirectoryInfo, rel_length);
  else
    list_entries<FILE_FULL_DIR_INFO>(folder, FileFullDirectoryRestartInfo, FileFullDirectoryInfo, rel_length);
  stack_[index].names_end = names_.size();
}

template <typename Entry>
void Walker::list_entries(HANDLE folder, FILE_INFO_BY_HANDLE_CLASS restart, FILE_INFO_BY_HANDLE_CLASS next,
                          std::size_t rel_length) {
  FILE_INFO_BY_HANDLE_CLASS kind = restart;
  while (GetFileInformationByHandleEx(folder, kind, listing_.get(), listing_size)) {
    kind = next;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(listing_.get());
    for (std::size_t offset = 0;;) {
      const auto* entry = reinterpret_cast<const Entry*>(bytes + offset);
      take_entry(*entry, rel_length);
      if (entry->NextEntryOffset == 0) break;
      offset += entry->NextEntryOffset;
    }
  }
  const DWORD code = GetLastError();
  rel_.resize(rel_length);
  // A folder without entries, not even "." and ".." (a drive's empty
  // root), may answer "file not found" at once.
  if (code != ERROR_NO_MORE_FILES && !(code == ERROR_FILE_NOT_FOUND && kind == restart))
    sink_.unreadable_folder(rel_, os_error(code));
}

template <typename Entry>
void Walker::take_entry(const Entry& entry, std::size_t rel_length) {
  const PathView name(entry.FileName, entry.FileNameLength / sizeof(wchar_t));
  if (name == L"." || name == L"..") return;
  // For a reparse point, the listing gives its tag where the extended
  // attributes' size would be.
  if (is_link_entry(entry.FileAttributes, entry.EaSize)) return;
  if (entry.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    // For judging a volume whose type says nothing (see GrainGauge): a
    // folder's last write time is the volume's stamp, but tools set it too;
    // its change time, which none can, counts where the volume keeps it
    // apart (a share of exfat-fuse shows the one for both).
    tree_.gauge.file_times(time_of_ticks(entry.LastWriteTime.QuadPart), time_of_ticks(entry.CreationTime.QuadPart),
                           time_of_ticks(entry.ChangeTime.QuadPart));
    if (halfway_key(name, true)) {
      rel_.resize(rel_length);
      if (rel_length != 0) rel_ += L'\\';
      rel_ += name;
      sink_.halfway(rel_);
    }
    names_ += name;
    names_ += L'\0';
    if constexpr (requires { entry.FileId; }) {
      const auto id = static_cast<std::uint64_t>(entry.FileId.QuadPart);
      names_.append(reinterpret_cast<const wchar_t*>(&id), id_units);
    }
    return;
  }
  rel_.resize(rel_length);
  if (rel_length != 0) rel_ += L'\\';
  rel_ += name;
  // A copy's temporary, left by a run that was killed or still being
  // written by one that runs now, is no one's file.
  if (is_temp_name(name)) {
    tree_.leftovers.push_back(rel_);
    return;
  }
  if (halfway_key(name, false)) sink_.halfway(rel_);
  const FileTime listed = time_of_ticks(entry.LastWriteTime.QuadPart);
  tree_.gauge.held(listed);
  tree_.gauge.held(time_of_ticks(entry.CreationTime.QuadPart));
  sink_.file(rel_, &listed);
}

int Walker::watched(HANDLE folder) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(folder, &info)) return 0;
  const FileId id = windows_fs::id_of(info);
  if (leave_out_ && id == *leave_out_) {
    tree_.kept_out = *leave_out_;
    return 1;
  }
  return pass_over_ && id == *pass_over_ ? 2 : 0;
}

}  // namespace

// Windows meets other folders only through reparse points, which the walk
// never enters, so the other tree's identity is all it needs.
void walk_tree(FileTree::State& tree, WalkSink& sink, const FileId* leave_out, const FileId* pass_over,
               FileTree::State*) {
  Walker walker(sink, tree, leave_out, pass_over);
  walker.run();
}

}  // namespace kelvane
