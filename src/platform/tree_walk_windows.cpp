#include <string>
#include <vector>

#include "platform/file_tree_windows.h"
#include "platform/reparse_windows.h"
#include "platform/temp_name.h"

namespace kelvane {

using windows_fs::Handle;
using windows_fs::os_error;

namespace {

bool is_dot_or_dot_dot(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

class Walker {
 public:
  Walker(WalkSink& sink, FileTree::State& tree, const FileId* leave_out)
      : sink_(sink), tree_(tree), leave_out_(leave_out) {}

  void run();

 private:
  // Every folder from the root down to the one being walked stays open
  // (each held so that no one can rename it or put a link in its place),
  // so each listing by path reaches the very folders that were checked.
  // A folder is listed whole when it is entered, with one search open at a
  // time; its subfolders then wait, by name, to be entered in turn.
  struct Folder {
    Handle handle;           // invalid for the root, which the tree holds
    std::size_t rel_length;  // this folder's path below the root is rel_'s first rel_length units
    std::size_t names_begin;
    std::size_t next_name;  // the subfolders still to enter: names_[next_name, names_end)
    std::size_t names_end;
  };

  void list_folder(std::size_t index);
  bool is_left_out(HANDLE folder);

  WalkSink& sink_;
  FileTree::State& tree_;
  const FileId* leave_out_;
  Path rel_;      // the path below the root of whatever is being looked at
  Path pattern_;  // the extended path of the folder being listed, then "\*"
  Path entry_;    // the extended path of the folder about to be entered
  // The names of the subfolders still to enter, of every folder on the
  // stack, each ended by a NUL (which no name holds); a folder's names follow
  // its parent's.
  Path names_;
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
    rel_.resize(folder.rel_length);
    if (!rel_.empty()) rel_ += L'\\';
    rel_.append(name, name_length);

    entry_.assign(tree_.base);
    entry_ += L'\\';
    entry_ += rel_;
    Result<Handle> opened = windows_fs::open_folder_level(entry_);
    if (!opened) {
      // Gone, no longer a folder, or a link now: not to be entered, and
      // nothing of it was listed.
      if (!windows_fs::is_gone(opened.error())) sink_.unreadable_folder(rel_, opened.error());
      continue;
    }
    if (leave_out_ && is_left_out(opened.value().get())) {
      sink_.left_out(rel_);
      continue;
    }
    const std::size_t at = names_.size();
    stack_.push_back(Folder{std::move(opened).value(), rel_.size(), at, at, at});
    list_folder(stack_.size() - 1);
  }
}

void Walker::list_folder(std::size_t index) {
  const std::size_t rel_length = stack_[index].rel_length;
  rel_.resize(rel_length);
  pattern_.assign(tree_.base);
  if (rel_length != 0) {
    pattern_ += L'\\';
    pattern_ += rel_;
  }
  pattern_ += L"\\*";
  WIN32_FIND_DATAW data;
  // The basic information leaves out the short names, which nothing here
  // needs; the large fetch asks for many entries at a time.
  HANDLE search = FindFirstFileExW(pattern_.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    // A folder without entries, not even "." and ".." (a drive's empty
    // root), answers "file not found".
    if (code != ERROR_FILE_NOT_FOUND) sink_.unreadable_folder(PathView(rel_.data(), rel_length), os_error(code));
    stack_[index].names_end = names_.size();
    return;
  }
  do {
    if (is_dot_or_dot_dot(data.cFileName)) continue;
    // For a listing entry, dwReserved0 holds the reparse tag.
    if (is_link_entry(data.dwFileAttributes, data.dwReserved0)) continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // A folder's last write time is stamped by its volume, for judging a
      // volume whose type says nothing (see GrainGauge).
      tree_.gauge.stamped(windows_fs::time_of(data.ftLastWriteTime));
      tree_.gauge.held(windows_fs::time_of(data.ftCreationTime));
      names_ += data.cFileName;
      names_ += L'\0';
      continue;
    }
    rel_.resize(rel_length);
    if (rel_length != 0) rel_ += L'\\';
    rel_ += data.cFileName;
    // A copy's temporary, left by a run that was killed or still being
    // written by one that runs now, is no one's file.
    if (is_temp_name(PathView(data.cFileName))) {
      tree_.leftovers.push_back(rel_);
      continue;
    }
    const FileTime listed = windows_fs::time_of(data.ftLastWriteTime);
    tree_.gauge.held(listed);
    tree_.gauge.held(windows_fs::time_of(data.ftCreationTime));
    sink_.file(rel_, &listed);
  } while (FindNextFileW(search, &data));
  DWORD code = GetLastError();
  FindClose(search);
  rel_.resize(rel_length);
  if (code != ERROR_NO_MORE_FILES) sink_.unreadable_folder(rel_, os_error(code));
  stack_[index].names_end = names_.size();
}

bool Walker::is_left_out(HANDLE folder) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(folder, &info)) return false;
  if (windows_fs::id_of(info) != *leave_out_) return false;
  tree_.kept_out = *leave_out_;
  return true;
}

}  // namespace

void FileTree::walk(WalkSink& sink, const FileId* leave_out) {
  state_->leftovers.clear();
  Walker walker(sink, *state_, leave_out);
  walker.run();
}

}  // namespace kelvane
