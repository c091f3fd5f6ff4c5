#include "platform/file_tree_windows.h"

#include <string>

#include "platform/long_path_windows.h"
#include "platform/reparse_windows.h"
#include "platform/temp_name.h"

namespace kelvane {

using windows_fs::Handle;
using windows_fs::has_os_code;
using windows_fs::id_of;
using windows_fs::last_error;
using windows_fs::os_error;
using windows_fs::time_of;

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Without FILE_SHARE_DELETE: no one may rename or remove what is held so.
constexpr DWORD share_no_delete = FILE_SHARE_READ | FILE_SHARE_WRITE;
// Reading the listing is what makes the share mode count: a handle with
// attribute access alone would bind no one.
constexpr DWORD folder_access = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

bool same_ignoring_case(PathView a, PathView b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// The length of an extended path's volume part, its separator included:
// "\\?\C:\", "\\?\Volume{...}\", "\\?\UNC\server\share\" (or the whole path
// when it ends there).
std::size_t volume_root_length(PathView path) {
  std::size_t pos;
  int components;
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    pos = 8;
    components = 2;
  } else if (path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\\\.\\", 0) == 0) {
    pos = 4;
    components = 1;
  } else {
    return 0;
  }
  for (int i = 0; i < components; ++i) {
    std::size_t end = path.find(L'\\', pos);
    if (end == PathView::npos) return path.size();
    pos = end + 1;
  }
  return pos;
}

// The extended path without separators at its end; the volume's own root
// keeps none either ("\\?\H:"), and is opened with one (root_open_path).
Path without_trailing_separators(Path path) {
  while (path.size() > 4 && is_path_separator(path.back())) path.pop_back();
  return path;
}

// The final path of an open file or folder (links resolved), in extended
// form and without a separator at its end; empty where the system gives
// none (a volume without a drive letter, say).
Path final_path_of(HANDLE handle) {
  Path path(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 3; ++attempt) {
    DWORD length = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return Path();
    if (length < path.size()) {
      path.resize(length);
      return without_trailing_separators(std::move(path));
    }
    path.assign(length + 1, L'\0');
  }
  return Path();
}

// Creates the folder at an extended path and its missing ancestors, links
// followed, as for a job's target that does not exist yet.
Result<void> make_folder_chain(const Path& path) {
  std::vector<Path> missing;
  const std::size_t volume = volume_root_length(path);
  Path current = path;
  while (current.size() >= volume && !current.empty()) {
    if (CreateDirectoryW(current.c_str(), nullptr)) break;
    DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS) break;
    if (code != ERROR_PATH_NOT_FOUND && code != ERROR_FILE_NOT_FOUND) return failure(os_error(code));
    missing.push_back(current);
    std::size_t cut = current.find_last_of(L"\\/");
    if (cut == Path::npos || cut + 1 < volume) break;
    current.resize(cut);
  }
  for (std::size_t i = missing.size(); i-- > 0;) {
    if (!CreateDirectoryW(missing[i].c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      return failure(last_error());
  }
  return {};
}

// A stamp by path, links followed.
Result<FileStamp> stamp_by_path(const Path& extended) {
  Handle file(CreateFileW(extended.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return failure(last_error());
  return windows_fs::stamp_of_handle(file.get());
}

// The deletion mode that ignores the read-only attribute (Windows 10 1809
// and later, on NTFS). The names are spelled out here because the MinGW
// headers hide them behind version tests that do not fit.
constexpr auto file_disposition_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD disposition_delete = 0x1;
constexpr DWORD disposition_ignore_read_only = 0x10;

// ERROR_SUCCESS, or why the deletion failed. The link itself is deleted,
// never what it points to; a folder cannot be opened this way and stays.
DWORD delete_ignoring_read_only(const Path& path) {
  Handle file(CreateFileW(path.c_str(), DELETE, share_all, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                          nullptr));
  if (!file.valid()) return GetLastError();
  DWORD flags = disposition_delete | disposition_ignore_read_only;
  if (!SetFileInformationByHandle(file.get(), file_disposition_info_ex, &flags, sizeof flags)) return GetLastError();
  return ERROR_SUCCESS;
}

// What an older system or another file system answers for the mode above.
bool is_mode_missing(DWORD code) {
  return code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION ||
         code == ERROR_INVALID_LEVEL;
}

// True when the open folder holds nothing but "." and "..". Asked through
// the handle the chain holds, so a folder that still has files costs one
// call and keeps its handle.
bool looks_empty(HANDLE folder) {
  alignas(8) unsigned char buffer[2048];
  if (!GetFileInformationByHandleEx(folder, FileFullDirectoryRestartInfo, buffer, sizeof buffer))
    return GetLastError() == ERROR_NO_MORE_FILES;
  for (std::size_t offset = 0;;) {
    const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(buffer + offset);
    PathView name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
    if (name != L"." && name != L"..") return false;
    if (entry->NextEntryOffset == 0) return true;
    offset += entry->NextEntryOffset;
  }
}

}  // namespace

// ---------------------------------------------------------------------------

bool is_link_entry(std::uint32_t attributes, std::uint32_t reparse_tag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  return IsReparseTagNameSurrogate(reparse_tag) || reparse_tag == 0;
}

namespace windows_fs {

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
  return stamp;
}

// Windows refuses to delete a read-only file (error 5), where Linux only asks
// for write access to the folder. The refused deletion is repeated in the
// mode that ignores the attribute; where that mode is missing (older Windows,
// FAT, Wine) the attribute is cleared first, and put back if the deletion
// still fails.
Result<void> delete_any_file(const Path& path) {
  if (DeleteFileW(path.c_str())) return {};
  DWORD refused = GetLastError();
  if (refused != ERROR_ACCESS_DENIED) return failure(os_error(refused));
  DWORD code = delete_ignoring_read_only(path);
  if (code == ERROR_SUCCESS) return {};
  if (!is_mode_missing(code)) return failure(os_error(code == ERROR_FILE_NOT_FOUND ? refused : code));
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0 ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return failure(os_error(refused));
  DWORD cleared = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (!SetFileAttributesW(path.c_str(), cleared == 0 ? FILE_ATTRIBUTE_NORMAL : cleared))
    return failure(os_error(refused));
  if (DeleteFileW(path.c_str())) return {};
  code = GetLastError();
  SetFileAttributesW(path.c_str(), attributes);
  return failure(os_error(code));
}

namespace {

// The entry at path held as a folder, not followed if it is a link, before
// anything is asked about it.
Result<Handle> hold_entry(const Path& path) {
  Handle folder(CreateFileW(path.c_str(), folder_access, share_no_delete, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!folder.valid()) {
    DWORD code = GetLastError();
    return failure(os_error(code == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : code));
  }
  return folder;
}

}  // namespace

Result<Handle> open_folder_level(const Path& path) {
  Result<Handle> held = hold_entry(path);
  if (!held) return held;
  Handle folder = std::move(held).value();
  // Held without FILE_SHARE_DELETE, the name now stays this entry's, so
  // what its path shows is what the handle holds. The path is asked first
  // because Wine shows a Linux link to a folder as a reparse point (tag 0)
  // by path only, and as a plain folder through a handle.
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return failure(last_error());
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // Cloud placeholders and the like are reparse points too, but plain
    // folders all the same; only the tag tells a link.
    FILE_ATTRIBUTE_TAG_INFO tag_info{};
    if (!GetFileInformationByHandleEx(folder.get(), FileAttributeTagInfo, &tag_info, sizeof tag_info))
      return failure(last_error());
    if (is_link_entry(attributes, tag_info.ReparseTag) || is_link_entry(tag_info.FileAttributes, tag_info.ReparseTag))
      return failure(link_on_the_way());
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return failure(os_error(ERROR_PATH_NOT_FOUND));
  return folder;
}

Result<Handle> open_listed_folder(const Path& path) {
  Result<Handle> held = hold_entry(path);
  if (!held) return held;
  Handle folder = std::move(held).value();
  FILE_ATTRIBUTE_TAG_INFO tag_info{};
  if (!GetFileInformationByHandleEx(folder.get(), FileAttributeTagInfo, &tag_info, sizeof tag_info))
    return failure(last_error());
  if (is_link_entry(tag_info.FileAttributes, tag_info.ReparseTag)) return failure(link_on_the_way());
  if ((tag_info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return failure(os_error(ERROR_PATH_NOT_FOUND));
  return folder;
}

}  // namespace windows_fs

// ---------------------------------------------------------------------------

Path FileTree::State::root_open_path() const {
  // A volume's root opens with its separator: "\\?\H:" alone names the
  // volume itself, not its top folder.
  if (volume_root_length(base) == base.size()) return base + L'\\';
  return base;
}

Result<HANDLE> FileTree::State::root_dir() {
  if (root_handle.valid()) return root_handle.get();
  if (!base_made) {
    base = without_trailing_separators(extended_path(root));
    base_made = true;
    path = base;
  }
  if (base.empty()) return failure(os_error(ERROR_PATH_NOT_FOUND));
  Handle opened(CreateFileW(root_open_path().c_str(), folder_access, share_no_delete, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!opened.valid()) {
    // For a missing root the system's listing answers "path not found", as
    // it does for every folder below.
    DWORD code = GetLastError();
    return failure(os_error(code == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : code));
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(opened.get(), &info)) return failure(last_error());
  // A file as the root (the run's own files are asked about so) is not
  // held: nothing is done below it.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return failure(os_error(ERROR_DIRECTORY));
  root_id = id_of(info);
  root_handle = std::move(opened);
  // Where the root's path leads through a link (or a substituted drive, a
  // mapped share, a short name), the paths below it start from the folder
  // it was found to be, so that a link changed later cannot make them lead
  // elsewhere. The root's own folders above it cannot be renamed while it
  // is open.
  Path final_path = final_path_of(root_handle.get());
  if (!final_path.empty() && !same_ignoring_case(final_path, base)) {
    base = std::move(final_path);
    path = base;
  }
  return root_handle.get();
}

Result<void> FileTree::State::folder(PathView relative_folder) {
  if (!split_components(relative_folder, components)) return failure(parent_component_error());
  Result<HANDLE> at = root_dir();
  if (!at) return failure(at.error());
  const std::size_t shared = keep_shared_chain();
  for (std::size_t depth = shared; depth < components.size(); ++depth) {
    if (Result<void> opened = descend(components[depth]); !opened) return opened;
  }
  return {};
}

std::size_t FileTree::State::keep_shared_chain() {
  auto name_at = [this](std::size_t depth) -> const Path& { return chain[depth - 1].name; };
  const std::size_t shared = shared_chain_depth(chain.size(), components, name_at);
  drop_chain(shared);
  return shared;
}

Result<void> FileTree::State::descend(PathView name) {
  const std::size_t parent_end = path.size();
  path += L'\\';
  path.append(name);
  Result<Handle> opened = windows_fs::open_folder_level(path);
  if (opened && kept_out) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(opened.value().get(), &info)) {
      opened = failure(last_error());
    } else if (id_of(info) == *kept_out) {
      opened = failure(kept_out_error());
    }
  }
  if (!opened) {
    path.resize(parent_end);
    return failure(opened.error());
  }
  chain.push_back(Level{Path(name), std::move(opened).value(), path.size()});
  return {};
}

void FileTree::State::drop_chain(std::size_t depth) {
  if (chain.size() <= depth) return;
  chain.resize(depth);
  path.resize(depth == 0 ? base.size() : chain.back().path_end);
}

namespace {

// A share, reached by its UNC path or through a drive letter mapped to it.
bool is_remote(PathView base) {
  if (base.size() >= 8 && same_ignoring_case(base.substr(0, 8), L"\\\\?\\UNC\\")) return true;
  if (base.size() >= 6 && base.substr(0, 4) == L"\\\\?\\" && base[5] == L':') {
    const wchar_t drive[] = {base[4], L':', L'\\', L'\0'};
    return GetDriveTypeW(drive) == DRIVE_REMOTE;
  }
  return false;
}

}  // namespace

// The root's path as given names a share that its final path may not (Wine
// gives a share's folder its Linux drive's path), so both are asked.
bool FileTree::State::on_remote_volume() {
  if (remote) return *remote;
  if (!root_dir()) return false;  // asked again once the root is there
  remote = is_remote(extended_path(root)) || is_remote(base);
  return *remote;
}

const Path& FileTree::State::entry_path(PathView name) {
  scratch.assign(path);
  scratch += L'\\';
  scratch.append(name);
  return scratch;
}

// ---------------------------------------------------------------------------

Result<FileStamp> FileTree::stamp(PathView relative) {
  State& s = *state_;
  if (relative.empty()) {
    Result<HANDLE> root = s.root_dir();
    if (root) return windows_fs::stamp_of_handle(root.value());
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

Result<FileTime> FileTree::modified_time(PathView relative) {
  State& s = *state_;
  PathView folder_part, name;
  split_leaf(relative, folder_part, name);
  if (name.empty()) return failure(not_regular_error());
  if (Result<void> folder = s.folder(folder_part); !folder) return failure(folder.error());
  const Path& path = s.entry_path(name);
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

Result<std::uint64_t> FileTree::file_size(PathView relative) {
  State& s = *state_;
  PathView folder_part, name;
  split_leaf(relative, folder_part, name);
  if (name.empty()) return failure(not_regular_error());
  if (Result<void> folder = s.folder(folder_part); !folder) return failure(folder.error());
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(s.entry_path(name).c_str(), GetFileExInfoStandard, &data)) return failure(last_error());
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return failure(not_regular_error());
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

TimeGrain FileTree::time_grain() {
  State& s = *state_;
  if (s.grain) return *s.grain;
  Result<HANDLE> root = s.root_dir();
  if (!root) return TimeGrain::exact;  // nothing there to compare yet; asked again later
  if (!s.root_sampled) {
    s.root_sampled = true;
    // The serial number is not asked for: Wine fails the whole call when it
    // cannot read it from the device.
    wchar_t name[MAX_PATH + 1];
    if (GetVolumeInformationByHandleW(root.value(), nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH + 1))
      s.grain = grain_of_named_volume(path_display(PathView(name)), s.on_remote_volume());
    if (s.grain) return *s.grain;
    // A folder's last write and change times are stamped by its volume
    // whenever an entry in it comes, goes or is renamed.
    FILE_BASIC_INFO basic;
    if (GetFileInformationByHandleEx(root.value(), FileBasicInfo, &basic, sizeof basic)) {
      auto time = [](LARGE_INTEGER ticks) { return time_of_ticks(ticks.QuadPart); };
      s.gauge.stamped(time(basic.LastWriteTime));
      s.gauge.stamped(time(basic.ChangeTime));
      s.gauge.held(time(basic.CreationTime));
      s.gauge.held(time(basic.LastAccessTime));
    }
  }
  return s.gauge.grain();
}

// The walk does not enter a volume mounted below the root (its folder is a
// reparse point it passes over), so every entry is on the root's volume.
TimeGrain FileTree::time_grain_at(PathView) { return time_grain(); }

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
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(entry.get(), &info)) return false;
    if (id_of(info) == s.root_id) return true;
    current = final_path_of(entry.get());
  }
  // Up through the folders of the path's final form, links resolved, to
  // its volume's root.
  const std::size_t volume = volume_root_length(current);
  while (current.size() > volume) {
    std::size_t cut = current.rfind(L'\\');
    if (cut == Path::npos || cut + 1 < volume) return false;
    current.resize(cut + 1 == volume ? volume : cut);
    Handle folder(CreateFileW(current.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!folder.valid() || !GetFileInformationByHandle(folder.get(), &info)) return false;
    if (id_of(info) == s.root_id) return true;
  }
  return false;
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

Result<void> FileTree::remove_file(PathView relative) {
  State& s = *state_;
  PathView folder_part, name;
  split_leaf(relative, folder_part, name);
  if (name.empty()) return failure(os_error(ERROR_ACCESS_DENIED));
  if (Result<void> folder = s.folder(folder_part); !folder) return failure(folder.error());
  Result<void> outcome = windows_fs::delete_any_file(s.entry_path(name));
  // Prune the folders the removal emptied, never the root itself. A folder
  // is let go before it is removed: the chain's own handle would refuse the
  // removal.
  for (std::size_t depth = s.chain_depth(); depth > 0; --depth) {
    if (!looks_empty(s.chain_folder(depth))) break;
    const Path folder_path(s.chain_path(depth));
    s.drop_chain(depth - 1);
    if (!RemoveDirectoryW(folder_path.c_str())) break;
  }
  return outcome;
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

Result<void> FileTree::rename_entry(PathView relative, PathView new_name) {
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
  if (!held || held.value() == new_name) return {};
  const Path temp = s.entry_path(next_temp_name());
  if (!MoveFileExW(to.c_str(), temp.c_str(), 0)) return failure(last_error());
  if (!MoveFileExW(temp.c_str(), to.c_str(), 0)) {
    const DWORD code = GetLastError();
    (void)MoveFileExW(temp.c_str(), from.c_str(), 0);
    return failure(os_error(code));
  }
  return {};
}

Result<Path> FileTree::held_name(PathView relative) {
  State& s = *state_;
  PathView folder_part, name;
  split_leaf(relative, folder_part, name);
  if (name.empty()) return failure(os_error(ERROR_INVALID_NAME));
  if (Result<void> folder = s.folder(folder_part); !folder) return failure(folder.error());
  return listed_name_of(s.entry_path(name));
}

void FileTree::remove_leftovers() {
  State& s = *state_;
  FILETIME now_time;
  GetSystemTimePreciseAsFileTime(&now_time);
  const std::int64_t now = ticks_of_time(time_of(now_time));
  constexpr std::int64_t hour = 3600LL * 10000000;
  for (const Path& relative : s.leftovers) {
    PathView folder_part, name;
    split_leaf(relative, folder_part, name);
    if (!s.folder(folder_part)) continue;
    // Opened with no sharing at all, which fails while anyone has it open:
    // the system copy of a running copy writes it through a handle of its
    // own.
    Handle file(CreateFileW(s.entry_path(name).c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0,
                            nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    FILE_BASIC_INFO basic;
    if (!file.valid() || !GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic)) continue;
    if (basic.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    // And no copy has made, written or changed it for an hour: a copy
    // between the end of the system copy and its move does not hold it. (The
    // system copy gives a temporary its source's last-write time, which may
    // be years old; the change time is the copy's own.)
    std::int64_t newest = basic.LastWriteTime.QuadPart;
    if (basic.CreationTime.QuadPart > newest) newest = basic.CreationTime.QuadPart;
    if (basic.ChangeTime.QuadPart > newest) newest = basic.ChangeTime.QuadPart;
    if (now - newest < hour) continue;
    // Removed through this handle, so that the name cannot be given to
    // another file meanwhile. A temporary that took its source's read-only
    // attribute loses it first (zero times in the basic information are
    // left as they are).
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof disposition)) continue;
    if ((basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0) continue;
    FILE_BASIC_INFO writable{};
    writable.FileAttributes = basic.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (writable.FileAttributes == 0) writable.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(file.get(), FileBasicInfo, &writable, sizeof writable)) continue;
    if (!SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof disposition)) {
      FILE_BASIC_INFO restored{};
      restored.FileAttributes = basic.FileAttributes;
      (void)SetFileInformationByHandle(file.get(), FileBasicInfo, &restored, sizeof restored);
    }
  }
  s.leftovers.clear();
}

Result<FileStamp> stamp_of(const Path& path) {
  const Path extended = extended_path(path.empty() ? Path(L".") : path);
  if (extended.empty()) return failure(os_error(ERROR_PATH_NOT_FOUND));
  return stamp_by_path(extended);
}

}  // namespace kelvane
