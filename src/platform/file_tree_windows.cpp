#include <string>

#include "platform/file_tree_windows.h"
#include "platform/long_path_windows.h"
#include "platform/ntdll_windows.h"
#include "platform/reparse_windows.h"
#include "platform/temp_name.h"

namespace kelvane {

using windows_fs::final_path_of;
using windows_fs::Handle;
using windows_fs::has_os_code;
using windows_fs::id_of;
using windows_fs::last_error;
using windows_fs::os_error;
using windows_fs::share_all;
using windows_fs::time_of;
using windows_fs::volume_root_length;

namespace {

// Creates the folder at an extended path and its missing ancestors, links
// followed, as for a job's target that does not exist yet.
Result<void> make_folder_chain(const Path& path) {
  const std::size_t volume = volume_root_length(path);
  auto make = [](const Path& folder, bool) -> Result<void> {
    if (CreateDirectoryW(folder.c_str(), nullptr)) return {};
    const DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS) return {};
    return failure(os_error(code));
  };
  auto up = [volume](Path& folder) {
    const std::size_t cut = folder.find_last_of(L"\\/");
    if (cut == Path::npos || cut + 1 < volume) return false;
    folder.resize(cut);
    return folder.size() >= volume;
  };
  auto parent_missing = [](const FsError& error) {
    return has_os_code(error, ERROR_PATH_NOT_FOUND) || has_os_code(error, ERROR_FILE_NOT_FOUND);
  };
  if (path.size() < volume) return {};
  return make_missing_folders(path, make, up, parent_missing);
}

// A stamp by path, links followed.
Result<FileStamp> stamp_by_path(const Path& extended) {
  Handle file(CreateFileW(extended.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return failure(last_error());
  return windows_fs::stamp_of_handle(file.get());
}

}  // namespace

// ---------------------------------------------------------------------------

bool is_link_entry(std::uint32_t attributes, std::uint32_t reparse_tag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  return IsReparseTagNameSurrogate(reparse_tag) || reparse_tag == 0;
}

namespace windows_fs {

Result<FileStamp> stamp_of_folder(HANDLE handle, const FileId& id) {
  FILE_BASIC_INFO basic;
  FILE_STANDARD_INFO standard;
  if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
      !GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard))
    return failure(last_error());
  FileStamp stamp;
  stamp.id = id;
  stamp.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
  stamp.modified = time_of_ticks(basic.LastWriteTime.QuadPart);
  stamp.changed = basic.ChangeTime.QuadPart > 0 ? time_of_ticks(basic.ChangeTime.QuadPart) : stamp.modified;
  stamp.folder = true;
  stamp.regular = false;
  return stamp;
}

Result<bool> is_file(HANDLE handle, const FileId& id) {
  if (const NtCalls& nt = nt_calls(); nt.query_information_file) {
    constexpr auto internal_information = static_cast<FILE_INFORMATION_CLASS>(6);  // the file's number alone
    IO_STATUS_BLOCK status;
    LARGE_INTEGER number;
    if (nt.query_information_file(handle, &status, &number, sizeof number, internal_information) >= 0 &&
        static_cast<std::uint64_t>(number.QuadPart) != id.file)
      return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return failure(last_error());
  return id_of(info) == id;
}

Result<FileStamp> stamp_of_handle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return failure(last_error());
  FileStamp stamp;
  stamp.id = id_of(info);
  stamp.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  stamp.modified = time_of(info.ftLastWriteTime);
  stamp.changed = stamp.modified;
  // The change time is in the basic information only; file systems without
  // one (FAT) give 0 there.
  FILE_BASIC_INFO basic;
  if (GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) && basic.ChangeTime.QuadPart > 0)
    stamp.changed = time_of_ticks(basic.ChangeTime.QuadPart);
  DWORD tag = 0;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    FILE_ATTRIBUTE_TAG_INFO tag_info;
    if (GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag_info, sizeof tag_info))
      tag = tag_info.ReparseTag;
  }
  const bool link = is_link_entry(info.dwFileAttributes, tag);
  const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  stamp.folder = folder && !link;
  stamp.regular = !folder && !link;
  stamp.link = link;
  return stamp;
}

}  // namespace windows_fs

// ---------------------------------------------------------------------------

Result<FileStamp> FileTree::stamp(PathView relative) {
  State& s = *state_;
  if (relative.empty()) {
    Result<HANDLE> root = s.root_dir();
    if (root) return windows_fs::stamp_of_folder(root.value(), s.root_id);
    // The run's own files are asked about as roots of their own.
    if (!has_os_code(root.error(), ERROR_DIRECTORY)) return failure(root.error());
    return stamp_by_path(s.root_open_path());
  }
  PathView folder_part, name;
  split_leaf(relative, folder_part, name);
  if (Result<void> folder = s.folder(folder_part); !folder) return failure(folder.error());
  Handle entry(CreateFileW(s.entry_path(name).c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!entry.valid()) return failure(last_error());
  return windows_fs::stamp_of_handle(entry.get());
}

// Windows listings give the times with the names; a walk reads nothing more.
void FileTree::take_listed(PathView, const ListedStat&) {}

Result<FileTime> FileTree::modified_time(PathView relative) {
  Result<const Path*> entry = state_->entry(relative, not_regular_error());
  if (!entry) return failure(entry.error());
  const Path& path = *entry.value();
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return failure(last_error());
  // The walk lists regular files only; anything else here was put in the
  // place of one since.
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return failure(not_regular_error());
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // Only the listing tells the tag without opening the file.
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return failure(last_error());
    FindClose(search);
    if (is_link_entry(found.dwFileAttributes, found.dwReserved0)) return failure(not_regular_error());
  }
  return time_of(data.ftLastWriteTime);
}

bool FileTree::size_known(PathView) const { return false; }

Result<std::uint64_t> FileTree::file_size(PathView relative) {
  Result<const Path*> entry = state_->entry(relative, not_regular_error());
  if (!entry) return failure(entry.error());
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(entry.value()->c_str(), GetFileExInfoStandard, &data)) return failure(last_error());
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return failure(not_regular_error());
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool FileTree::contains(const Path& path) {
  State& s = *state_;
  if (!s.root_dir()) return false;
  const Path extended = extended_path(path.empty() ? Path(L".") : path);
  if (extended.empty()) return false;
  Path current;
  {
    Handle entry(CreateFileW(extended.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!entry.valid()) return false;
    // Only a folder can be the root; a file's identity, which costs a query
    // of its volume, is not asked.
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(entry.get(), FileBasicInfo, &basic, sizeof basic)) return false;
    if (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      Result<bool> root = windows_fs::is_file(entry.get(), s.root_id);
      if (!root) return false;
      if (root.value()) return true;
    }
    current = final_path_of(entry.get());
  }
  // Up through the folders of the path's final form, links resolved, to
  // its volume's root. A folder met on an earlier way up was found, with
  // every folder above it, to be no part of the tree: the run's
  // configuration and its log share their folder.
  std::vector<Path> passed;
  const auto outside = [&] {
    for (Path& folder : passed) s.outside_folders.push_back(std::move(folder));
    return false;
  };
  const std::size_t volume = volume_root_length(current);
  while (current.size() > volume) {
    std::size_t cut = current.rfind(L'\\');
    if (cut == Path::npos || cut + 1 < volume) return false;
    current.resize(cut + 1 == volume ? volume : cut);
    for (const Path& known : s.outside_folders)
      if (known == current) return outside();
    Handle folder(CreateFileW(current.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!folder.valid()) return false;
    Result<bool> root = windows_fs::is_file(folder.get(), s.root_id);
    if (!root) return false;
    if (root.value()) return true;
    passed.push_back(current);
  }
  return outside();
}

Result<void> FileTree::make_folders(PathView relative, FileTree&) {
  // Folders made here take no permissions from the source's: on Windows a
  // new folder inherits its access rules from the folder it is made in.
  State& s = *state_;
  Result<HANDLE> root = s.root_dir();
  if (!root) {
    if (!is_not_found(root.error()) || s.base.empty()) return failure(root.error());
    if (Result<void> made = make_folder_chain(s.base); !made) return made;
    root = s.root_dir();
    if (!root) return failure(root.error());
  }
  std::vector<PathView>& components = s.components;
  if (!split_components(relative, components)) return failure(parent_component_error());
  const std::size_t shared = s.keep_shared_chain();
  // Each missing folder is made before it is opened: folders are asked for
  // here mostly because they are new, and an open that fails first costs a
  // trip to the system for nothing. One that is there already answers so
  // and is entered as it is.
  for (std::size_t depth = shared; depth < components.size(); ++depth) {
    if (CreateDirectoryW(s.entry_path(components[depth]).c_str(), nullptr)) {
      if (Result<void> entered = s.descend(components[depth]); !entered) return entered;
      continue;
    }
    // An entry of that name there already: a folder is entered, a file
    // fails with the system's answer to making it, and a folder that cannot
    // be entered with the answer to entering it.
    DWORD code = GetLastError();
    if (code != ERROR_ALREADY_EXISTS) return failure(os_error(code));
    Result<void> entered = s.descend(components[depth]);
    if (entered) continue;
    if (!is_not_found(entered.error())) return entered;
    return failure(os_error(code));
  }
  return {};
}

namespace {

// The name the folder holds the entry at an extended path under, as its
// listing gives it (the long name, whatever spelling the path uses).
Result<Path> listed_name_of(const Path& path) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return failure(last_error());
  FindClose(search);
  return Path(found.cFileName);
}

}  // namespace

Result<Path> FileTree::rename_entry(PathView relative, PathView new_name) {
  State& s = *state_;
  PathView folder_part, name;
  split_leaf(relative, folder_part, name);
  if (name.empty() || new_name.empty()) return failure(os_error(ERROR_INVALID_NAME));
  // Reaching the folder lets go of every folder held below it: a held
  // folder cannot be renamed, nor one that holds a held folder.
  if (Result<void> folder = s.folder(folder_part); !folder) return failure(folder.error());
  const Path from = s.entry_path(name);
  const Path to = s.entry_path(new_name);
  if (!MoveFileExW(from.c_str(), to.c_str(), 0)) return failure(last_error());
  // Wine reports such a rename done and keeps the name the Linux side has;
  // there the entry goes by a name of its own first.
  Result<Path> held = listed_name_of(to);
  if (!held || held.value() == new_name) return Path(new_name);
  // Named after the new spelling, so that a run that finds the entry there
  // after this one was killed knows where it was going.
  const Path temp = s.entry_path(halfway_name(new_name));
  if (!MoveFileExW(to.c_str(), temp.c_str(), 0)) return failure(last_error());
  if (!MoveFileExW(temp.c_str(), to.c_str(), 0)) {
    const DWORD code = GetLastError();
    (void)MoveFileExW(temp.c_str(), from.c_str(), 0);
    return failure(os_error(code));
  }
  held = listed_name_of(to);
  return held ? held.value() : Path(new_name);
}

Result<Path> FileTree::held_name(PathView relative) {
  Result<const Path*> entry = state_->entry(relative, os_error(ERROR_INVALID_NAME));
  if (!entry) return failure(entry.error());
  return listed_name_of(*entry.value());
}

Result<std::vector<Path>> FileTree::folder_names(PathView relative) {
  State& s = *state_;
  if (Result<void> folder = s.folder(relative); !folder) return failure(folder.error());
  const Path pattern = s.entry_path(L"*");
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return failure(last_error());
  std::vector<Path> names;
  do {
    const Path name(found.cFileName);
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  const DWORD code = GetLastError();
  FindClose(search);
  if (code != ERROR_NO_MORE_FILES) return failure(os_error(code));
  return names;
}

Result<FileStamp> stamp_of(const Path& path) {
  const Path extended = extended_path(path.empty() ? Path(L".") : path);
  if (extended.empty()) return failure(os_error(ERROR_PATH_NOT_FOUND));
  return stamp_by_path(extended);
}

}  // namespace kelvane
